#include "exact_along.hpp"

#include "backward_pass.hpp"
#include "live_chain.hpp"
#include "live_levels.hpp"
#include "replay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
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

// A point whose chance without the closing is shown to be at most this far
// from the budgeted one keeps it; from the first that is not, the points are
// stepped back from the closing. Far below the 1e-6 a printed percentage
// shows.
constexpr double kLooseBound = 1e-10;

// The solve without the closing (its level order, its chances and the
// weighted visits of its bound) costs about as much as stepping every state
// back 100 to 500 spins, as measured on the defaults and on a long-lived
// setting of five million states. It is tried only where stepping back from
// the first point would cost more than the upper end: where the closing
// turns out to matter after all, it adds at most as much again.
constexpr double kSolveSpins = 500;

bool cancelled(const std::atomic<bool> *cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

}  // namespace

// From state j with s results read, the chance that lets the table go on
// differs from the budgeted one by at most the chance that a run from j is
// still playing when the table closes, y[j] / z^(budget - s), and the
// solution's own error is at most residual * y[j]. Where that is too loose,
// the budgeted chance itself, stepped back from the closing.
Along p_won_along(const RunSetup &setup, const std::vector<long long> &results, std::int64_t state_cap,
                  double work_cap, unsigned threads, const std::atomic<bool> *cancel) {
    Along out;
    Chain c;
    if (!build_chain(setup, state_cap, c, out.states, false)) {
        out.capped = true;
        return out;
    }
    out.states = static_cast<std::int64_t>(c.n + c.stop_states);
    if (cancelled(cancel)) {
        out.cancelled = true;
        return out;
    }

    // The replay's own series: a point before each bet, then the stop. Each
    // point that bets is a state of the chain, found by following the results.
    const ReplayResult run = replay(setup, results);
    std::vector<std::int32_t> state_at(run.points.size());
    std::int32_t j = c.start;
    for (std::size_t i = 0; i < run.points.size(); ++i) {
        if (!is_state(j) || c.maximum_stop[static_cast<std::size_t>(j)] >= 0) {
            throw std::logic_error("the replay bets where the chain stops");
        }
        state_at[i] = j;
        if (i + 1 < run.points.size()) {
            const bool hit = wins_on(setup.kind, results[static_cast<std::size_t>(run.spins[i])]);
            j = hit ? c.win_to[static_cast<std::size_t>(j)] : c.loss_to[static_cast<std::size_t>(j)];
        }
    }
    for (std::size_t i = 0; i < run.points.size(); ++i) {
        const std::int64_t read = run.spins[i];
        out.points.push_back({read, run.balances[i], setup.balance_int_after(read), 0.0});
    }
    out.stopped = run.stopped;
    if (run.stopped) {
        out.reason = run.reason;
        out.outcome = run.outcome;
        out.points.push_back({run.spins.back(), run.final_balance, run.final_is_int,
                              run.outcome == Outcome::Won ? 1.0 : 0.0});
    }
    const std::size_t betting = run.points.size();
    if (betting == 0) {
        return out;
    }

    std::vector<double> won(c.terminals.size());
    for (std::size_t k = 0; k < won.size(); ++k) {
        won[k] = outcome_of(setup, c.terminals[k].balance) == Outcome::Won ? 1.0 : 0.0;
    }
    const std::vector<std::int32_t> fewest = fewest_bets(c);
    const std::int64_t budget = setup.table_spins;

    // The first point stepped back: 0 unless the chances without the closing
    // are cheaper than stepping back and hold for the early points.
    std::size_t first_back = 0;
    std::vector<double> bound(betting, 0.0);
    const double full_work = backward_work(fewest, run.spins[0], budget);
    if (full_work > kSolveSpins * static_cast<double>(c.n)) {
        const LevelOrder order = level_order(c);
        if (cancelled(cancel)) {
            out.cancelled = true;
            return out;
        }
        const WonChances never_closed = won_chances(c, order, setup);
        if (cancelled(cancel)) {
            out.cancelled = true;
            return out;
        }
        double z = 1;
        const std::vector<double> y = visits_bound(c, order, budget, z);
        first_back = betting;
        for (std::size_t i = 0; i < betting; ++i) {
            const auto s = static_cast<std::size_t>(state_at[i]);
            double b = std::numeric_limits<double>::infinity();
            if (!y.empty()) {
                b = y[s] * (never_closed.residual + std::pow(z, -static_cast<double>(budget - run.spins[i])));
            }
            if (!(b <= kLooseBound)) {
                first_back = i;
                break;
            }
            out.points[i].p_won = never_closed.p[s];
            bound[i] = b;
        }
    }
    if (first_back < betting) {
        const std::int64_t from = run.spins[first_back];
        const double work = backward_work(fewest, from, budget);
        if (work_cap > 0 && work > work_cap) {
            Along refused;
            refused.work_capped = true;
            refused.work = work;
            refused.states = out.states;
            return refused;
        }
        std::vector<BackwardAsk> asked;
        for (std::size_t i = first_back; i < betting; ++i) {
            asked.push_back({run.spins[i], state_at[i]});
        }
        const Backward back = won_backward(c, won, fewest, budget, asked, threads, cancel);
        if (back.cancelled) {
            out.cancelled = true;
            return out;
        }
        for (std::size_t i = first_back; i < betting; ++i) {
            out.points[i].p_won = back.p[i - first_back];
            bound[i] = back.bound[i - first_back];
        }
        out.stepped_back_from = from;
        out.state_spins = back.state_spins;
    }
    out.error_bound = *std::max_element(bound.begin(), bound.end());
    return out;
}

}  // namespace velmora::odds
