#include "exact_along.hpp"

#include "live_chain.hpp"
#include "live_levels.hpp"
#include "live_stepper.hpp"
#include "replay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::odds {

namespace {

// The weights tried for the bound on what the table's budget changes, as
// the driver chooses them (z^(budget) near e^70, then e^35), then 1, which
// always holds for a chain where every run stops but bounds nothing about
// the budget.
std::vector<double> visits_bound(const Chain &c, const LevelOrder &order, std::int64_t budget, double &z) {
    const double spins = static_cast<double>((std::max)(budget, std::int64_t{1}));
    for (double exponent : {70.0, 35.0, 0.0}) {
        z = (std::min)(1.5, std::exp(exponent / spins));
        std::vector<double> y = certified_visits(c, order, z);
        if (!y.empty()) {
            return y;
        }
    }
    z = 1;
    return {};
}

// Where the table's budget is near, the chance that lets the table go on
// can be far from the budgeted one, and the bound above says so. Then, if
// the work is small (short tables, where it matters most), the budgeted
// chance itself: P(Won) with r spins left, for r from 0 (the table closes)
// up to the largest asked, each from the one before.
constexpr double kLooseBound = 1e-12;
constexpr double kMaxBudgetedWork = 1e9;  // state-spins: about a second

// `asked`: (spins left, state) of each point, in the curve's order; fills
// `p` in that order, and returns the bound on its error.
double budgeted_chances(const Chain &c, const Rules &rules,
                        const std::vector<std::pair<std::int64_t, std::size_t>> &asked, std::vector<double> &p) {
    std::vector<double> won(c.terminals.size());
    for (std::size_t k = 0; k < won.size(); ++k) {
        won[k] = outcome_of(rules, c.terminals[k].balance) == Outcome::Won ? 1.0 : 0.0;
    }
    std::vector<std::size_t> order(asked.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return asked[a].first < asked[b].first; });
    p.assign(asked.size(), 0.0);
    std::vector<double> v(c.n), next(c.n);
    for (std::size_t j = 0; j < c.n; ++j) {
        v[j] = won[static_cast<std::size_t>(c.closed_terminal[j])];
    }
    auto value = [&](std::int32_t to) { return is_state(to) ? v[static_cast<std::size_t>(to)] : won[terminal_of(to)]; };
    std::size_t done = 0;
    const std::int64_t most = asked.empty() ? 0 : asked[order.back()].first;
    for (std::int64_t r = 0;; ++r) {
        for (; done < order.size() && asked[order[done]].first == r; ++done) {
            p[order[done]] = v[asked[order[done]].second];
        }
        if (r >= most) {
            break;
        }
        for (std::size_t j = 0; j < c.n; ++j) {
            next[j] = c.maximum_stop[j] >= 0
                          ? won[static_cast<std::size_t>(c.maximum_stop[j])]
                          : kWin<double> * value(c.win_to[j]) + kLoss<double> * value(c.loss_to[j]);
        }
        v.swap(next);
    }
    // Each step is two products and a sum of values at most 1 (four roundings
    // of 1), and the weights sum to 1: the errors add up, one step's per spin.
    return 4 * (static_cast<double>(most) + 1) * kUnitRoundoff<double>;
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
    const LevelOrder order = level_order(c);
    const WonChances won = won_chances(c, order, rules);
    double z = 1;
    const std::vector<double> y = visits_bound(c, order, rules.table_spins, z);
    std::unordered_map<RunPoint, std::int32_t, PointHash> index;
    index.reserve(c.n);
    for (std::size_t j = 0; j < c.n; ++j) {
        index.emplace(c.points[j], static_cast<std::int32_t>(j));
    }

    // The replay's own series: a point before each bet, then the stop.
    const ReplayResult run = replay(rules, results);
    std::vector<std::pair<std::int64_t, std::size_t>> asked;  // (spins left, state) of each point before a bet
    for (std::size_t i = 0; i < run.points.size(); ++i) {
        const std::int64_t read = run.spins[i];
        // A point that bets with the table open is a state of the chain.
        const auto j = static_cast<std::size_t>(index.at(run.points[i]));
        double bound = std::numeric_limits<double>::infinity();
        if (!y.empty()) {
            bound = y[j] * (won.residual + std::pow(z, -static_cast<double>(rules.table_spins - read)));
        }
        out.error_bound = (std::max)(out.error_bound, bound);
        out.points.push_back({read, run.balances[i], rules.balance_int_after(read), won.p[j]});
        asked.emplace_back(rules.table_spins - read, j);
    }
    out.stopped = run.stopped;
    if (run.stopped) {
        out.reason = run.reason;
        out.outcome = run.outcome;
        out.points.push_back({run.spins.back(), run.final_balance, run.final_is_int,
                              run.outcome == Outcome::Won ? 1.0 : 0.0});
    }
    if (out.error_bound > kLooseBound && !asked.empty() &&
        static_cast<double>(c.n) * static_cast<double>(rules.table_spins) <= kMaxBudgetedWork) {
        std::vector<double> budgeted;
        const double bound = budgeted_chances(c, rules, asked, budgeted);
        if (bound < out.error_bound) {
            for (std::size_t i = 0; i < budgeted.size(); ++i) {
                out.points[i].p_won = budgeted[i];
            }
            out.error_bound = bound;
        }
    }
    return out;
}

}  // namespace velmora::odds
