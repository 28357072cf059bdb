// One run of the live rules on the simulated table, the loop that the replay
// and the Monte Carlo runs share: every pass places one bet, spins the wheel
// once and settles that bet, so the results read equal the bets settled.
#pragma once

#include "simulated_table.hpp"

#include <cstdint>

namespace velmora::odds {

struct RunEnd {
    bool stopped = false;  // false: the results ran out before a stop
    Reason reason = Reason::Goal;
    std::int64_t spins = 0;  // results read, which is bets settled
};

// Plays from `p` (left where the run ends). Before each bet it calls
// `before_bet(p, spins)`; `result(spins, n)` then sets n to the bet's result,
// or answers false when there is none, which ends the run unstopped with the
// bet still waiting.
template <class Result, class BeforeBet>
RunEnd play_run(const RunSetup &setup, RunPoint &p, Result &&result, BeforeBet &&before_bet) {
    RunEnd end;
    for (;;) {
        PreBet b = pre_bet(setup, p, end.spins);
        if (b.stops) {
            end.stopped = true;
            end.reason = b.reason;
            return end;
        }
        before_bet(static_cast<const RunPoint &>(p), end.spins);
        long long n = 0;
        if (!result(end.spins, n)) {
            return end;
        }
        ++end.spins;
        Settled s = settle(setup, p, b.stake, wins_on(setup.kind, n));
        p = s.point;
        if (s.stops) {
            end.stopped = true;
            end.reason = s.reason;
            return end;
        }
    }
}

}  // namespace velmora::odds
