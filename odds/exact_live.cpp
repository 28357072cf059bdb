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
#include <numeric>
#include <thread>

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
// The weight z of the budget's bound: z^(spins left) near e^70 (about 1e30)
// makes the bound tiny, never above 1.5 (the sums' range), and at most the
// inverse decay to the power 0.9, since at the inverse decay the weighted
// sums diverge.
constexpr double kWeightExponent = 70;
constexpr double kMaxWeight = 1.5;
constexpr double kDecayPower = 0.9;
// The retry when no bound could be shown with that z: half the exponent and
// half-way to the inverse decay, which converges where the first did not.
constexpr double kRetryExponent = 35;
constexpr double kRetryDecayPower = 0.5;
// The completion is solved to 1e-18 of each level's inflow: far below a
// figure's last digit, and what is left is counted in the bound.
constexpr double kRestPrecision = 1e-18;
// Or sooner, once what the levels leave unsolved is at most this share of
// the tolerance: the rest of it is for the budget's bound (far smaller when
// the completion is tried at all), and the residual is counted in the error
// bound whatever it is.
constexpr double kRestShare = 0.125;
// The final sums (each stop's total, the outcomes' totals) are compensated:
// each is within about 3 roundings of its exact value; 32 covers all of them
// together, as no total exceeds 1.
constexpr double kFinalSumRoundings = 32;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// What the solve gathers on its way to the figures.
template <class P>
struct Tally {
    std::vector<BasicSum<P>> terminal_mass;
    std::vector<P> spin_mass;
    // The error bound: what was left out or dropped, and what rounding could
    // have changed (in units of the unit roundoff). Every error made at some
    // state and spin is a mass that the exact chain carries on to the stops,
    // so it moves any probability by at most its size.
    double error_bound = 0;
    double rounding_units = kFinalSumRoundings;
    BasicSum<P> tail_spins;  // spins of the mass finished by the completion
};

// The order the completion solves the levels in, found while the first spins
// are stepped (on a thread of its own where more than one is allowed), ready
// for the first attempt and kept for the next.
class OrderFinder {
public:
    OrderFinder(const Chain &c, bool wanted, unsigned threads) : c_(c), threads_(threads) {
        if (wanted && threads != 1) {
            try {
                finding_ = std::thread([this] {
                    // Out of memory here is left to the caller's thread, which
                    // finds the order again and reports it.
                    try {
                        order_ = level_order(c_, 2);
                    } catch (...) {
                        order_ = LevelOrder();
                    }
                });
            } catch (const std::exception &) {
                // No thread to spare (its stack did not fit): the order is found when first needed.
            }
        }
    }
    OrderFinder(const OrderFinder &) = delete;
    OrderFinder &operator=(const OrderFinder &) = delete;
    ~OrderFinder() {
        if (finding_.joinable()) {
            finding_.join();
        }
    }

    const LevelOrder &get() {
        if (finding_.joinable()) {
            finding_.join();
        }
        if (order_.order.empty()) {
            order_ = level_order(c_, threads_ == 1 ? 1 : 2);
        }
        return order_;
    }

private:
    const Chain &c_;
    unsigned threads_;
    LevelOrder order_;
    std::thread finding_;
};

// The completion of the mass in play and the budget's bound, at once; true
// (and the tally has them) when their bound is within tolerance.
template <class P>
bool try_completion(const Chain &c, const LevelOrder &order, const Stepper<P> &stepper, std::int64_t left,
                    double tolerance, unsigned threads, Tally<P> &tally) {
    const double left_spins = static_cast<double>(left);
    const double decay = stepper.decay();
    Completion<P> rest;
    double bound = 0;
    const double inverse_decay = decay > 0 ? 1.0 / decay : kMaxWeight;
    std::function<void(unsigned)> work = [&](unsigned w) {
        if (w == 0) {
            rest = complete(c, order, stepper.mass(), kRestPrecision, tolerance * kRestShare);
        } else {
            double z = (std::min)({kMaxWeight, std::exp(kWeightExponent / left_spins),
                                   std::pow(inverse_decay, kDecayPower)});
            bound = budget_bound(c, order, stepper.mass(), z, left);
            if (!std::isfinite(bound)) {
                z = (std::min)({kMaxWeight, std::exp(kRetryExponent / left_spins),
                                std::pow(inverse_decay, kRetryDecayPower)});
                bound = budget_bound(c, order, stepper.mass(), z, left);
            }
        }
    };
    run_parallel(threads == 1 ? 1 : 2, work);
    if (threads == 1) {
        work(1);
    }
    if (!rest.converged || bound + rest.residual > tolerance) {
        return false;
    }
    for (std::size_t k = 0; k < tally.terminal_mass.size(); ++k) {
        tally.terminal_mass[k].add(rest.terminal_mass[k].value());
    }
    tally.tail_spins.add(rest.visits + static_cast<P>(stepper.t) * stepper.live);
    tally.error_bound += bound + rest.residual;
    tally.rounding_units += rest.rounding_units;
    return true;
}

// Spin by spin (one level at a time where the chain allows) until the
// percentiles are known; then, while the table's budget is still far, the
// rest level by level, if its bound is small enough; else on spin by spin,
// up to the budget if need be. False when the work cap ended it first.
template <class P>
bool step_to_the_end(const RunSetup &setup, const Chain &c, double tolerance, unsigned threads, std::int64_t work_cap,
                     bool by_levels, Distribution &d, Tally<P> &tally) {
    Stepper<P> stepper(c, threads);
    if (work_cap > 0) {
        stepper.work_cap = work_cap;
    }
    const bool levels_ok = edges_go_forward(c);
    if (by_levels && stepper.use_levels()) {
        d.stepped_by_levels_from = 0;
    }
    std::int64_t chunk = kFirstChunk;
    int attempts = 0;
    OrderFinder order(c, levels_ok && tolerance > 0, threads);
    bool finished = false;
    while (!finished) {
        auto phase = Clock::now();
        stepper.run(setup.table_spins, true);
        d.stepping_seconds += since(phase);
        if (!stepper.goes_on(setup.table_spins, false)) {
            break;
        }
        if (!stepper.p95_known()) {
            continue;
        }
        // A completion is worth a try only if the mass in play fades fast
        // enough that the budget is unlikely to matter: judged by its
        // recent decay, with the slack the weighted bound needs.
        const std::int64_t left = setup.table_spins - stepper.t;
        const double left_spins = static_cast<double>(left);
        const double predicted =
            static_cast<double>(stepper.live) * std::pow(stepper.decay(), left_spins) * left_spins * kPredictionSlack;
        if (levels_ok && tolerance > 0 && attempts < kMaxAttempts && predicted <= tolerance) {
            ++attempts;
            phase = Clock::now();
            finished = try_completion(c, order.get(), stepper, left, tolerance, threads, tally);
            d.completion_seconds += since(phase);
            if (finished) {
                d.completed_from = stepper.t;
                break;
            }
        }
        std::int64_t target = std::min<std::int64_t>(setup.table_spins, stepper.t + chunk);
        chunk *= kChunkGrowth;
        phase = Clock::now();
        stepper.run(target, false);
        d.stepping_seconds += since(phase);
    }
    d.state_spins = stepper.state_spins;
    if (!finished && stepper.live > P(0) && stepper.t < setup.table_spins && stepper.out_of_work()) {
        d.work_capped = true;
        return false;
    }
    if (!finished) {
        if (stepper.live > P(0) && stepper.t >= setup.table_spins) {
            stepper.close_table();
        }
        tally.error_bound += static_cast<double>(stepper.live);  // zero unless nothing more could be done
    }
    stepper.settle_maximum_stops();
    for (std::size_t k = 0; k < tally.terminal_mass.size(); ++k) {
        tally.terminal_mass[k].add(stepper.terminal_mass[k].value());
    }
    tally.spin_mass = stepper.spin_mass;
    d.spins_propagated = stepper.t;
    tally.error_bound += stepper.dropped;
    tally.rounding_units += stepper.rounding_units;
    return true;
}

// The final balances, each stop's mass summed into its balance's total.
template <class P>
void final_balances(const Chain &c, const Tally<P> &tally, Distribution &d) {
    const std::size_t nt = c.terminals.size();
    std::vector<std::size_t> by_balance(nt);
    std::iota(by_balance.begin(), by_balance.end(), std::size_t{0});
    std::stable_sort(by_balance.begin(), by_balance.end(),
                     [&](std::size_t a, std::size_t b) { return c.terminals[a].balance < c.terminals[b].balance; });
    for (std::size_t i = 0; i < nt;) {
        const double balance = c.terminals[by_balance[i]].balance;
        BasicSum<P> mass;
        for (; i < nt && c.terminals[by_balance[i]].balance == balance; ++i) {
            mass.add(tally.terminal_mass[by_balance[i]].value());
        }
        // Stops that no mass reached (such as the table closing at a balance
        // it cannot close at) are no final balance.
        if (mass.value() > P(0)) {
            d.final_balances.emplace_back(balance, static_cast<double>(mass.value()));
        }
    }
}

// The outcomes, the stop reasons and the expected final balance; the total
// stopped mass.
template <class P>
P outcome_figures(const RunSetup &setup, const Chain &c, const Tally<P> &tally, Distribution &d) {
    BasicSum<P> stopped, balance_sum, change_sum;
    const P start_balance = static_cast<P>(start_point(setup).balance);
    BasicSum<P> outcome_sums[static_cast<int>(Outcome::Count)], reason_sums[static_cast<int>(Reason::Count)];
    for (std::size_t k = 0; k < c.terminals.size(); ++k) {
        P m = tally.terminal_mass[k].value();
        const Terminal &term = c.terminals[k];
        reason_sums[static_cast<int>(term.reason)].add(m);
        outcome_sums[static_cast<int>(outcome_of(setup, term.balance))].add(m);
        balance_sum.add(m * static_cast<P>(term.balance));
        change_sum.add(m * (static_cast<P>(term.balance) - start_balance));
        stopped.add(m);
    }
    // A wide type's figures come with what rounding them to doubles left.
    auto put = [](P wide, double &value, double &low) {
        value = static_cast<double>(wide);
        low = static_cast<double>(wide - static_cast<P>(value));
    };
    for (std::size_t k = 0; k < d.outcomes.size(); ++k) {
        put(outcome_sums[k].value(), d.outcomes[k], d.outcomes_low[k]);
    }
    for (std::size_t k = 0; k < d.reasons.size(); ++k) {
        put(reason_sums[k].value(), d.reasons[k], d.reasons_low[k]);
    }
    const P total = stopped.value();
    d.expected_final_balance = total > P(0) ? static_cast<double>(balance_sum.value() / total) : 0.0;
    d.expected_change = total > P(0) ? static_cast<double>(change_sum.value() / total) : 0.0;
    return total;
}

// The expected spins, their median and their 95th percentile.
template <class P>
void spin_figures(const Tally<P> &tally, P total, Distribution &d) {
    BasicSum<P> spins_sum = tally.tail_spins, cumulative;
    bool median_found = false, p95_found = false;
    for (std::size_t s = 0; s < tally.spin_mass.size(); ++s) {
        spins_sum.add(tally.spin_mass[s] * static_cast<P>(s));
        cumulative.add(tally.spin_mass[s]);
        if (!median_found && cumulative.value() >= P(0.5) * total) {
            d.median_spins = static_cast<std::int64_t>(s);
            median_found = true;
        }
        if (!p95_found && cumulative.value() >= P(0.95) * total) {
            d.p95_spins = static_cast<std::int64_t>(s);
            p95_found = true;
        }
    }
    d.expected_spins = total > P(0) ? static_cast<double>(spins_sum.value() / total) : 0.0;
}

template <class P>
Distribution solve(const RunSetup &setup, std::int64_t state_cap, double tolerance, unsigned threads,
                   std::int64_t work_cap, bool by_levels) {
    Distribution d;
    Chain c;
    const auto phase = Clock::now();
    if (!build_chain(setup, state_cap, c, d.states)) {
        d.capped = true;
        return d;
    }
    d.build_seconds = since(phase);
    d.states = static_cast<std::int64_t>(c.n);
    d.stop_states = static_cast<std::int64_t>(c.stop_states);
    d.levels = static_cast<std::int64_t>(c.level_start.size() - 1);

    Tally<P> tally;
    tally.terminal_mass.resize(c.terminals.size());
    if (c.start < 0) {
        tally.terminal_mass[terminal_of(c.start)].add(P(1));
        tally.spin_mass.push_back(P(1));
    } else if (!step_to_the_end(setup, c, tolerance, threads, work_cap, by_levels, d, tally)) {
        return d;
    }
    // The rounding units add up sums of masses that are themselves rounded:
    // a relative 1e-6 more covers that.
    d.error_bound = tally.error_bound + tally.rounding_units * kUnitRoundoff<P> * (1 + 1e-6);
    final_balances(c, tally, d);
    // A start that stops has settled no bet.
    d.final_balances_int = setup.balance_int_after(c.start < 0 ? 0 : 1);
    spin_figures(tally, outcome_figures(setup, c, tally, d), d);
    return d;
}

}  // namespace

Distribution exact_live(const RunSetup &setup, std::int64_t state_cap, double tolerance, unsigned threads,
                        std::int64_t work_cap) {
    return solve<double>(setup, state_cap, tolerance, threads, work_cap, true);
}

Distribution exact_live_wide(const RunSetup &setup, std::int64_t state_cap, double tolerance, unsigned threads,
                             bool by_levels) {
    return solve<long double>(setup, state_cap, tolerance, threads, 0, by_levels);
}

}  // namespace velmora::odds
