#include "replay.hpp"

namespace velmora::odds {

// On the simulated table every pass of the loop places one bet, spins the
// wheel once and settles that bet, so the results read equal the bets placed.
ReplayResult replay(const Rules &rules, const std::vector<long long> &results) {
    ReplayResult out;
    RunPoint p = start_point(rules);
    bool is_int = rules.balance_is_int;  // the first balance keeps the starting balance's type
    std::int64_t read = 0;
    for (;;) {
        PreBet b = pre_bet(rules, p, read);
        if (b.stops) {
            out.stopped = true;
            out.reason = b.reason;
            break;
        }
        out.spins.push_back(read);
        out.balances.push_back(p.balance);
        out.points.push_back(p);
        if (read >= static_cast<std::int64_t>(results.size())) {
            // The bet waits for a result the log does not have: the balance
            // stays as it was before that bet, as the table's books have it.
            out.final_balance = p.balance;
            out.final_is_int = is_int;
            out.spins_played = read;
            return out;
        }
        bool hit = wins_on(rules.kind, results[static_cast<std::size_t>(read)]);
        ++read;
        Settled s = settle(rules, p, b.stake, hit);
        p = s.point;
        is_int = rules.later_balances_int();
        if (s.stops) {
            out.stopped = true;
            out.reason = s.reason;
            break;
        }
    }
    out.spins.push_back(read);
    out.balances.push_back(p.balance);
    out.final_balance = p.balance;
    out.final_is_int = is_int;
    out.outcome = outcome_of(rules, p.balance);
    out.spins_played = read;
    return out;
}

}  // namespace velmora::odds
