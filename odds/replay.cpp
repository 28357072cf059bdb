#include "replay.hpp"

#include "run_loop.hpp"

namespace velmora::odds {

const char *stop_reason_name(bool stopped, Reason reason) { return stopped ? reason_name(reason) : kLogRanOut; }

ReplayResult replay(const RunSetup &setup, const std::vector<long long> &results) {
    ReplayResult out;
    RunPoint p = start_point(setup);
    auto result = [&results](std::int64_t read, long long &n) {
        if (read >= static_cast<std::int64_t>(results.size())) {
            return false;
        }
        n = results[static_cast<std::size_t>(read)];
        return true;
    };
    auto before_bet = [&out](const RunPoint &point, std::int64_t read) {
        out.spins.push_back(read);
        out.balances.push_back(point.balance);
        out.points.push_back(point);
    };
    const RunEnd end = play_run(setup, p, result, before_bet);
    out.stopped = end.stopped;
    out.reason = end.reason;
    out.spins_played = end.spins;
    out.final_balance = p.balance;
    out.final_is_int = setup.balance_int_after(end.spins);
    if (end.stopped) {
        out.spins.push_back(end.spins);
        out.balances.push_back(p.balance);
        out.outcome = outcome_of(setup, p.balance);
    }
    // Unstopped, the bet waits for a result the log does not have: the
    // balance stays as it was before that bet, as the table's books have it.
    return out;
}

}  // namespace velmora::odds
