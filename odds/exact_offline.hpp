// The offline eight-number progression's verdict distribution, exactly.
#pragma once

#include "rules/simulator_rules.hpp"

#include <cstdint>

namespace velmora::odds {

struct OfflineRules {
    double base_unit, initial_balance, goal, max_loss;  // as given: the run rounds all but base_unit
};

struct OfflineOdds {
    double yes = 0, no = 0, none = 0;
    double error_bound = 0;  // mass left unsolved (0 when the states form no cycle)
    std::int64_t states = 0;
    bool capped = false;
};

// A hit is one of the eight numbers: 8 of the 37 pockets.
constexpr double kOfflineHit = static_cast<double>(offline::kWinningCount) / static_cast<double>(rules::kPockets);
constexpr double kOfflineMiss =
    static_cast<double>(rules::kPockets - offline::kWinningCount) / static_cast<double>(rules::kPockets);

OfflineOdds exact_offline(const OfflineRules &setup, std::int64_t state_cap);

}  // namespace velmora::odds
