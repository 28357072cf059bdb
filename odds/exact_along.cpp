#include "exact_along.hpp"

#include "live_chain.hpp"
#include "live_levels.hpp"
#include "live_stepper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace velmora::odds {

namespace {

// The weights tried for the bound on what the table's budget changes, as
// the driver chooses them (z^(budget) near e^70, then e^35), then 1, which
// always holds for a chain where every run stops but bounds nothing about
// the budget.
std::vector<double> visits_bound(const Chain &c, std::int64_t budget, double &z) {
    const double spins = static_cast<double>((std::max)(budget, std::int64_t{1}));
    for (double exponent : {70.0, 35.0, 0.0}) {
        z = (std::min)(1.5, std::exp(exponent / spins));
        std::vector<double> y = certified_visits(c, z);
        if (!y.empty()) {
            return y;
        }
    }
    z = 1;
    return {};
}

}  // namespace

// From state j with s results read, the budgeted chance differs from the
// solved one (which lets the table go on) by at most the chance that a run
// from j is still playing when the table closes, y[j] / z^(budget - s), and
// the solution's own error is at most residual * y[j].
Along p_won_along(const Rules &rules, const std::vector<long long> &results, std::int64_t state_cap) {
    Along out;
    Chain c;
    if (!build_chain(rules, state_cap, c, out.states, true)) {
        out.capped = true;
        return out;
    }
    out.states = static_cast<std::int64_t>(c.n + c.stop_states);
    const WonChances won = won_chances(c, rules);
    double z = 1;
    const std::vector<double> y = visits_bound(c, rules.table_spins, z);
    std::unordered_map<RunPoint, std::int32_t, PointHash> index;
    index.reserve(c.n);
    for (std::size_t j = 0; j < c.n; ++j) {
        index.emplace(c.points[j], static_cast<std::int32_t>(j));
    }

    RunPoint p = start_point(rules);
    bool is_int = rules.balance_is_int;
    std::int64_t read = 0;
    for (;;) {
        PreBet b = pre_bet(rules, p, read);
        if (b.stops) {
            out.stopped = true;
            out.reason = b.reason;
            break;
        }
        // A point that bets with the table open is a state of the chain.
        const auto j = static_cast<std::size_t>(index.at(p));
        double bound = std::numeric_limits<double>::infinity();
        if (!y.empty()) {
            bound = y[j] * (won.residual + std::pow(z, -static_cast<double>(rules.table_spins - read)));
        }
        out.error_bound = (std::max)(out.error_bound, bound);
        out.points.push_back({read, p.balance, is_int, won.p[j]});
        if (read >= static_cast<std::int64_t>(results.size())) {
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
    out.outcome = outcome_of(rules, p.balance);
    out.points.push_back({read, p.balance, is_int, out.outcome == Outcome::Won ? 1.0 : 0.0});
    return out;
}

}  // namespace velmora::odds
