// The chance of reaching the goal along one run: a spin log played through
// the live rules, with P(Won) before each bet, the table's closing counted.
#pragma once

#include "simulated_table.hpp"

#include <atomic>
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
    // Nothing else is filled in when one of these is set: more states than
    // the cap, more state-spins to step back than the work cap, or `cancel`.
    bool capped = false;
    bool work_capped = false;
    bool cancelled = false;
    double work = 0;       // the state-spins stepping back would take (set when work_capped)
    bool stopped = false;  // false: the log ran out before the run stopped
    Reason reason = Reason::Goal;
    Outcome outcome = Outcome::TableLimit;
    std::vector<AlongPoint> points;
    double error_bound = 0;  // no p_won above is further than this from its true value
    std::int64_t states = 0;
    std::int64_t stepped_back_from = -1;  // points from this spin on were stepped back from the closing; -1: none
    std::int64_t state_spins = 0;         // the (state, spin) pairs stepped back
};

// `work_cap`: the most state-spins to step back (0: no limit). `threads`: 0
// for the default. `cancel`, when given, is read between phases and once a
// spin of the long loop.
Along p_won_along(const RunSetup &setup, const std::vector<long long> &results, std::int64_t state_cap,
                  double work_cap = 0, unsigned threads = 0, const std::atomic<bool> *cancel = nullptr);

}  // namespace velmora::odds
