#include "live_levels.hpp"

#include "live_stepper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::odds {

namespace {

// A level that has not met its precision after 4,000 sweeps is diverging
// (the weight is too large for it) or cycling too slowly to be worth it;
// one whose waiting mass has not fallen by a thousandth in 200 sweeps has
// stalled at the doubles' precision.
constexpr int kMaxSweeps = 4000;
constexpr int kStallSweeps = 200;
constexpr double kProgress = 0.999;

// The budget's bound: h is solved until no state's value moves by more than
// this share of itself in a sweep (the raise and the check make up for the
// rest, and the bound is far below any figure whatever a factor of 1 + 1e-6
// on it); past kHuge its sums are taken to diverge.
constexpr double kBoundPrecision = 1e-7;
constexpr double kHuge = 1e200;
// Room for the rounding of the check y >= 1 + z Q y itself (some six
// roundings), and of the bound's dot product and power (a relative 1e-6
// covers a sum of 10^9 terms).
constexpr double kCheckRoom = 16 * kUnitRoundoff<double>;
constexpr double kSumRoom = 1e-6;

}  // namespace

template <class P>
Completion<P> complete(const Chain &c, const std::vector<P> &start_mass, double precision, double allowance) {
    Completion<P> out;
    out.terminal_mass.resize(c.terminals.size());
    // Inflow is a compensated sum per state: a state where many lead gets
    // hundreds of additions before it is passed on.
    std::vector<P> inflow(start_mass), carry(c.n, P(0));
    // Between two times a state is passed on, each edge into it adds at most
    // once (an addition from a later state is a back edge, and the next sweep
    // starts at or before its target), so at most 2n additions: its
    // compensated sum is within 3 roundings and 4 (2n)^2 u^2 of their exact
    // sum, and the two shares taken from it within 2 more each.
    const double edges = 2 * static_cast<double>(c.n);
    const double roundings = 7 + 4 * edges * edges * kUnitRoundoff<P>;
    P passed = 0;  // all the mass passed on
    const P weight[2] = {kWin<P>, kLoss<P>};
    BasicSum<P> total_visits;
    const std::size_t levels = c.level_start.size() - 1;
    // Each level's share of the allowance; what is left waiting in it is
    // counted in the residual whatever it is.
    const P level_allowance = P(allowance / static_cast<double>((std::max)(levels, std::size_t(1))));
    for (std::size_t level = 0; level < levels; ++level) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        P in_level = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            in_level += inflow[j];
        }
        if (in_level == P(0)) {
            continue;
        }
        // Sweeps in the order of discovery: every sweep passes each state's
        // waiting mass on at once, so forward edges are done in one sweep and
        // only the cycles of the level need more.
        P waiting = in_level, best = in_level, level_visits = 0;
        int sweeps = 0, since_best = 0;
        std::size_t from = lo;
        const P enough = (std::max)(in_level * P(precision), level_allowance);
        while (waiting > enough && waiting > P(kNegligible)) {
            // Diverging or stalled.
            if (++sweeps > kMaxSweeps || !std::isfinite(static_cast<double>(waiting)) || ++since_best > kStallSweeps) {
                out.converged = false;
                return out;
            }
            // What waits after a sweep is exactly what went back to a state
            // already passed; the next sweep starts at the first of those.
            P back = 0;
            std::size_t back_from = hi;
            for (std::size_t j = from; j < hi; ++j) {
                P m = inflow[j] + carry[j];
                if (m == P(0)) {
                    continue;
                }
                inflow[j] = 0;
                carry[j] = 0;
                passed += m;
                // Negligible, as in the stepper: dropped, and counted.
                if (m < P(kNegligible)) {
                    out.residual += static_cast<double>(m);
                    continue;
                }
                if (c.maximum_stop[j] >= 0) {
                    out.terminal_mass[static_cast<std::size_t>(c.maximum_stop[j])].add(m);
                    continue;
                }
                level_visits += m;
                const std::int32_t to[2] = {c.win_to[j], c.loss_to[j]};
                for (int k = 0; k < 2; ++k) {
                    P share = m * weight[k];
                    if (is_state(to[k])) {
                        auto target = static_cast<std::size_t>(to[k]);
                        P &s = inflow[target];
                        P t = s + share;
                        carry[target] += sum_error(s, share, t);
                        s = t;
                        if (target <= j) {
                            back += share;
                            back_from = (std::min)(back_from, target);
                        }
                    } else {
                        out.terminal_mass[terminal_of(to[k])].add(share);
                    }
                }
            }
            waiting = back;
            from = back_from;
            if (waiting < best * P(kProgress)) {
                best = waiting;
                since_best = 0;
            }
        }
        // What still waits is left out: it is the residual.
        double left_over = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            left_over += static_cast<double>(inflow[j] + carry[j]) * (1 + roundings * kUnitRoundoff<P>);
            inflow[j] = 0;
            carry[j] = 0;
        }
        out.residual += left_over * (1 + kSumRoom);
        total_visits.add(level_visits);
        out.sweeps += sweeps;
        out.swept += static_cast<std::int64_t>(sweeps) * static_cast<std::int64_t>(hi - lo);
    }
    out.visits = total_visits.value();
    out.rounding_units = roundings * static_cast<double>(passed) * (1 + kSumRoom);
    return out;
}

std::vector<double> certified_visits(const Chain &c, double z) {
    const double weight[2] = {kWin<double> * z, kLoss<double> * z};
    std::vector<double> h(c.n, 0.0);
    auto value = [&](std::int32_t to) { return is_state(to) ? h[static_cast<std::size_t>(to)] : 0.0; };
    auto rhs = [&](std::size_t j) {
        return c.maximum_stop[j] >= 0 ? 1.0 : 1.0 + (weight[0] * value(c.win_to[j]) + weight[1] * value(c.loss_to[j]));
    };
    // Latest level first, each from its last state back: most edges point
    // forward, to values already known. Starting from 0, every sweep raises
    // h towards the least solution.
    for (std::size_t level = c.level_start.size() - 1; level-- > 0;) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        for (int sweeps = 0;; ++sweeps) {
            if (sweeps > kMaxSweeps) {
                return {};
            }
            bool moved = false;
            for (std::size_t j = hi; j-- > lo;) {
                double next = rhs(j);
                if (!(next <= kHuge)) {
                    return {};
                }
                moved = moved || next - h[j] > kBoundPrecision * next;
                h[j] = next;
            }
            if (!moved) {
                break;
            }
        }
    }
    // Raise h by a share that covers how far it is from solving the
    // equation, then check y >= 1 + z Q y everywhere; raise more if not.
    double gap = 0;
    for (std::size_t j = 0; j < c.n; ++j) {
        gap = (std::max)(gap, (rhs(j) - h[j]) / h[j]);
    }
    for (double raise = 2 * gap + 1e-12; raise < 1; raise *= 4) {
        const std::vector<double> solved = h;
        for (std::size_t j = 0; j < c.n; ++j) {
            h[j] = solved[j] * (1 + raise);
        }
        bool holds = true;
        for (std::size_t j = 0; j < c.n && holds; ++j) {
            holds = rhs(j) * (1 + kCheckRoom) <= h[j];
        }
        if (holds) {
            return h;
        }
        h = solved;
    }
    return {};
}

template <class P>
double budget_bound(const Chain &c, const std::vector<P> &mass, double z, std::int64_t left) {
    std::vector<double> y = certified_visits(c, z);
    if (y.empty()) {
        return std::numeric_limits<double>::infinity();
    }
    double dot = 0;
    for (std::size_t j = 0; j < c.n; ++j) {
        dot += static_cast<double>(mass[j]) * y[j];
    }
    return dot * (1 + kSumRoom) / std::pow(z, static_cast<double>(left));
}

WonChances won_chances(const Chain &c, const Rules &rules) {
    WonChances out;
    std::vector<double> won(c.terminals.size());
    for (std::size_t k = 0; k < won.size(); ++k) {
        won[k] = outcome_of(rules, c.terminals[k].balance) == Outcome::Won ? 1.0 : 0.0;
    }
    std::vector<double> &v = out.p;
    v.assign(c.n, 0.0);
    const double weight[2] = {kWin<double>, kLoss<double>};
    auto value = [&](std::int32_t to) { return is_state(to) ? v[static_cast<std::size_t>(to)] : won[terminal_of(to)]; };
    auto rhs = [&](std::size_t j) {
        return c.maximum_stop[j] >= 0 ? won[static_cast<std::size_t>(c.maximum_stop[j])]
                                      : weight[0] * value(c.win_to[j]) + weight[1] * value(c.loss_to[j]);
    };
    // As for the visits: latest level first, from 0 up to the least solution.
    for (std::size_t level = c.level_start.size() - 1; level-- > 0;) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        for (int sweeps = 0; sweeps <= kMaxSweeps; ++sweeps) {
            double moved = 0;
            for (std::size_t j = hi; j-- > lo;) {
                double next = rhs(j);
                moved = (std::max)(moved, std::fabs(next - v[j]));
                v[j] = next;
            }
            if (moved <= kUnitRoundoff<double>) {
                break;
            }
        }
    }
    for (std::size_t j = 0; j < c.n; ++j) {
        out.residual = (std::max)(out.residual, std::fabs(rhs(j) - v[j]));
    }
    // Each rhs is two products and a sum of values at most 1: within four
    // roundings of 1 of its exact value.
    out.residual += 4 * kUnitRoundoff<double>;
    return out;
}

template Completion<double> complete(const Chain &, const std::vector<double> &, double, double);
template Completion<long double> complete(const Chain &, const std::vector<long double> &, double, double);
template double budget_bound(const Chain &, const std::vector<double> &, double, std::int64_t);
template double budget_bound(const Chain &, const std::vector<long double> &, double, std::int64_t);

}  // namespace velmora::odds
