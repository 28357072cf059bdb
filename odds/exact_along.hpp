// The chance of reaching the goal along one run: a spin log played through
// the live rules, with P(Won) before each bet read from one solve of the
// whole chain.
#pragma once

#include "live_rules.hpp"

#include <cstdint>
#include <vector>

namespace velmora::odds {

struct AlongPoint {
    std::int64_t spin = 0;  // results read before this point
    double balance = 0;
    bool balance_is_int = true;
    double p_won = 0;  // before the bet; once stopped, 1 or 0 by the outcome
};

struct Along {
    bool capped = false;   // more states than the cap: nothing else is filled in
    bool stopped = false;  // false: the log ran out before the run stopped
    Reason reason = Reason::Goal;
    Outcome outcome = Outcome::TableLimit;
    std::vector<AlongPoint> points;
    double error_bound = 0;  // no p_won above is further than this from its true value
    std::int64_t states = 0;
};

Along p_won_along(const Rules &rules, const std::vector<long long> &results, std::int64_t state_cap);

}  // namespace velmora::odds
