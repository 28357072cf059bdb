// The live run's whole outcome distribution, by propagating probability over
// its state spin by spin.
#pragma once

#include "live_rules.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::odds {

struct Distribution {
    std::array<double, static_cast<int>(Outcome::Count)> outcomes{};
    std::array<double, static_cast<int>(Reason::Count)> reasons{};
    double expected_final_balance = 0;  // over the stopped mass
    double expected_spins = 0;
    std::int64_t median_spins = 0;
    std::int64_t p95_spins = 0;
    double error_bound = 0;  // mass still in play when the computation stopped
    std::int64_t states = 0;  // distinct run states reached
    std::int64_t levels = 0;  // distinct (peak, cumulative loss) levels among them
    std::int64_t state_spins = 0;  // (state, spin) pairs with mass: the propagation's work
    std::int64_t spins_propagated = 0;
    bool capped = false;  // more states than the cap: nothing else is filled in
};

// P(win) is 18/37 whatever the kind: every even chance covers 18 pockets.
constexpr double kWinProbability = 18.0 / 37.0;
constexpr double kLossProbability = 19.0 / 37.0;

// `tolerance`: stop once the mass still in play is at most this (0: go on
// until none is left or the table's spin budget closes it).
// `threads`: 0 for all cores.
Distribution exact_live(const Rules &rules, std::int64_t state_cap, double tolerance, unsigned threads = 0);

}  // namespace velmora::odds
