// One given sequence of wheel results played through the live rules.
#pragma once

#include "simulated_table.hpp"

#include <cstdint>
#include <vector>

namespace velmora::odds {

struct ReplayResult {
    bool stopped = false;  // false: the results ran out before a stop
    Reason reason = Reason::Goal;
    Outcome outcome = Outcome::TableLimit;
    double final_balance = 0;
    bool final_is_int = true;
    std::vector<std::int64_t> spins;  // the graph series handed to save_balance
    std::vector<double> balances;
    std::vector<RunPoint> points;  // the state before each bet placed or waiting for a result
    std::int64_t spins_played = 0;
};

ReplayResult replay(const RunSetup &setup, const std::vector<long long> &results);

// What a replay or a run along a log reports as its stop: the reason's name,
// or kLogRanOut when the log ended first.
inline constexpr const char *kLogRanOut = "log ran out";
const char *stop_reason_name(bool stopped, Reason reason);

}  // namespace velmora::odds
