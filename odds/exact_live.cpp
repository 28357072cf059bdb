#include "exact_live.hpp"

#include "live_chain.hpp"
#include "live_levels.hpp"
#include "live_stepper.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace velmora::odds {

namespace {

// The driver's tuned constants. Each was set on the bench's settings; none
// changes a figure beyond the error bound, only how soon the answer comes.

// After the percentiles are known, spin by spin goes on in chunks of 64
// spins, doubling each time: a setting whose mass fades fast gets its
// completion tried early, a long-lived one is not re-judged every few spins.
constexpr std::int64_t kFirstChunk = 64;
constexpr std::int64_t kChunkGrowth = 2;
// A completion costs about as much as a few hundred spins; after three that
// failed, spin by spin to the end is cheaper than trying again.
constexpr int kMaxAttempts = 3;
// The decay-based guess of the mass still in play at the budget is rough:
// a completion is tried only when ten times that guess is within tolerance.
constexpr double kPredictionSlack = 10;
// The weight z: z^(spins left) near e^70 (about 1e30) makes the budget's
// bound tiny, never above 1.5 (the sums' range), and at most the inverse
// decay to the power 0.9, since at the inverse decay the weighted sums
// diverge.
constexpr double kWeightExponent = 70;
constexpr double kMaxWeight = 1.5;
constexpr double kDecayPower = 0.9;
// The retry after a weighted sum failed to converge: half the exponent and
// half-way to the inverse decay, which converges where the first did not.
constexpr double kRetryExponent = 35;
constexpr double kRetryDecayPower = 0.5;
// The unweighted completion is solved to 1e-18 of each level's inflow (far
// below a figure's last digit); the weighted one only bounds, to 1e-12.
constexpr double kRestPrecision = 1e-18;
constexpr double kWeightedPrecision = 1e-12;
// What still waits when a weighted sum stops is counted as if it went on for
// a million more weighted spins: an estimate, not a bound.
constexpr double kWaitingSpins = 1e6;

}  // namespace

Distribution exact_live(const Rules &rules, std::int64_t state_cap, double tolerance, unsigned threads,
                        std::int64_t work_cap) {
    Distribution d;
    Chain c;
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    auto phase = Clock::now();
    if (!build_chain(rules, state_cap, c, d.states)) {
        d.capped = true;
        return d;
    }
    d.build_seconds = since(phase);
    d.states = static_cast<std::int64_t>(c.n);
    d.stop_states = static_cast<std::int64_t>(c.stop_states);
    d.levels = static_cast<std::int64_t>(c.level_start.size() - 1);
    const std::size_t nt = c.terminals.size();

    std::vector<Sum> terminal_mass(nt);
    std::vector<double> spin_mass;
    double error_bound = 0;
    Sum tail_spins;  // spins of the mass finished by the completion

    if (c.start < 0) {
        terminal_mass[static_cast<std::size_t>(-1 - c.start)].add(1.0);
        spin_mass.push_back(1.0);
    } else {
        Stepper<double> stepper(c, threads);
        if (work_cap > 0) {
            stepper.work_cap = work_cap;
        }
        const bool levels_ok = edges_go_forward(c);
        // Spin by spin until the percentiles are known; then, while the table's
        // budget is still far, the rest level by level, if its bound is small
        // enough; else on spin by spin, up to the budget if need be.
        std::int64_t chunk = kFirstChunk;
        int attempts = 0;
        bool finished = false;
        while (!finished) {
            phase = Clock::now();
            stepper.run(rules.table_spins, true);
            d.stepping_seconds += since(phase);
            if (stepper.live == 0 || stepper.t >= rules.table_spins || stepper.state_spins >= stepper.work_cap) {
                break;
            }
            if (!stepper.p95_known()) {
                continue;
            }
            // Worth a try only if the mass in play fades fast enough that the
            // budget is unlikely to matter: judged by its recent decay, with
            // the slack the weighted bound needs.
            double left_spins = static_cast<double>(rules.table_spins - stepper.t);
            double decay = stepper.decay();
            double predicted = stepper.live * std::pow(decay, left_spins) * left_spins * kPredictionSlack;
            if (levels_ok && tolerance > 0 && attempts < kMaxAttempts && predicted <= tolerance) {
                ++attempts;
                phase = Clock::now();
                double left = static_cast<double>(rules.table_spins - stepper.t);
                // The weight is chosen so that z^left is about 1e30, but below
                // the inverse of the decay, past which the weighted sums would
                // diverge. Both sums run at once.
                Completion rest, weighted;
                const double inverse_decay = decay > 0 ? 1.0 / decay : 1.5;
                double z = (std::min)({kMaxWeight, std::exp(kWeightExponent / left), std::pow(inverse_decay, kDecayPower)});
                std::function<void(unsigned)> solve = [&](unsigned w) {
                    if (w == 0) {
                        rest = complete(c, stepper.mass(), 1.0, true, kRestPrecision);
                    } else {
                        weighted = complete(c, stepper.mass(), z, false, kWeightedPrecision);
                    }
                };
                run_parallel(threads == 1 ? 1 : 2, solve);
                if (threads == 1) {
                    solve(1);
                }
                if (!weighted.converged) {
                    z = (std::min)({kMaxWeight, std::exp(kRetryExponent / left), std::pow(inverse_decay, kRetryDecayPower)});
                    weighted = complete(c, stepper.mass(), z, false, kWeightedPrecision);
                }
                double bound = weighted.converged
                                   ? (weighted.visits + weighted.residual * kWaitingSpins) / std::pow(z, left)
                                   : std::numeric_limits<double>::infinity();
                if (rest.converged && bound + rest.residual <= tolerance) {
                    for (std::size_t k = 0; k < nt; ++k) {
                        terminal_mass[k].add(rest.terminal_mass[k].value());
                    }
                    tail_spins.add(rest.visits + static_cast<double>(stepper.t) * stepper.live);
                    error_bound += bound + rest.residual;
                    d.completed_from = stepper.t;
                    finished = true;
                }
                d.completion_seconds += since(phase);
                if (finished) {
                    break;
                }
            }
            std::int64_t target = std::min<std::int64_t>(rules.table_spins, stepper.t + chunk);
            chunk *= kChunkGrowth;
            phase = Clock::now();
            stepper.run(target, false);
            d.stepping_seconds += since(phase);
        }
        if (!finished && stepper.live > 0 && stepper.t < rules.table_spins && stepper.state_spins >= stepper.work_cap) {
            d.work_capped = true;
            d.state_spins = stepper.state_spins;
            return d;
        }
        if (!finished) {
            if (stepper.live > 0 && stepper.t >= rules.table_spins) {
                stepper.close_table();
            }
            error_bound += stepper.live;  // zero unless nothing more could be done
        }
        stepper.settle_maximum_stops();
        for (std::size_t k = 0; k < nt; ++k) {
            terminal_mass[k].add(stepper.terminal_mass[k].value());
        }
        spin_mass = stepper.spin_mass;
        d.state_spins = stepper.state_spins;
        d.spins_propagated = stepper.t;
        error_bound += stepper.dropped;
    }
    d.error_bound = error_bound;

    Sum stopped, balance_sum;
    Sum outcome_sums[static_cast<int>(Outcome::Count)], reason_sums[static_cast<int>(Reason::Count)];
    for (std::size_t k = 0; k < nt; ++k) {
        double m = terminal_mass[k].value();
        const Terminal &term = c.terminals[k];
        reason_sums[static_cast<int>(term.reason)].add(m);
        outcome_sums[static_cast<int>(outcome_of(rules, term.balance))].add(m);
        balance_sum.add(m * term.balance);
        stopped.add(m);
    }
    for (int k = 0; k < static_cast<int>(Outcome::Count); ++k) {
        d.outcomes[static_cast<std::size_t>(k)] = outcome_sums[k].value();
    }
    for (int k = 0; k < static_cast<int>(Reason::Count); ++k) {
        d.reasons[static_cast<std::size_t>(k)] = reason_sums[k].value();
    }
    double total = stopped.value();
    d.expected_final_balance = total > 0 ? balance_sum.value() / total : 0.0;
    Sum spins_sum = tail_spins, cumulative;
    bool median_found = false, p95_found = false;
    for (std::size_t s = 0; s < spin_mass.size(); ++s) {
        spins_sum.add(spin_mass[s] * static_cast<double>(s));
        cumulative.add(spin_mass[s]);
        if (!median_found && cumulative.value() >= 0.5 * total) {
            d.median_spins = static_cast<std::int64_t>(s);
            median_found = true;
        }
        if (!p95_found && cumulative.value() >= 0.95 * total) {
            d.p95_spins = static_cast<std::int64_t>(s);
            p95_found = true;
        }
    }
    d.expected_spins = total > 0 ? spins_sum.value() / total : 0.0;
    return d;
}

}  // namespace velmora::odds
