#include "live_levels.hpp"

#include "level_order.hpp"
#include "stepper_core.hpp"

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

// A pivot is solved directly only while at least this share of what reaches
// it does not come back (by default about a third does); closer to 1 the
// division would magnify the rounding, and the sweeps take over.
constexpr double kMinEscape = 1e-3;

// One sweep of states [from, hi): each one's waiting mass passed on at
// once; `back` what went back to a state already passed, `back_from` the
// first of those.
template <class P>
void sweep(const Chain &c, std::size_t from, std::size_t hi, std::vector<P> &inflow, std::vector<P> &carry, P &passed,
           P &level_visits, P &back, std::size_t &back_from, Completion<P> &out) {
    const P weight[2] = {kWin<P>, kLoss<P>};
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
}

// The sweeps, where the level order does not apply.
template <class P>
Completion<P> complete_by_sweeps(const Chain &c, const std::vector<P> &start_mass, double precision,
                                 double allowance) {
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
            sweep(c, from, hi, inflow, carry, passed, level_visits, back, back_from, out);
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

// The sweeps for h, where the level order does not apply: latest level
// first, each from its last state back (most edges point forward, to values
// already known). Starting from 0, every sweep raises h towards the least
// solution.
bool visits_by_sweeps(const Chain &c, double z, std::vector<double> &h) {
    const double weight[2] = {kWin<double> * z, kLoss<double> * z};
    h.assign(c.n, 0.0);
    auto value = [&](std::int32_t to) { return is_state(to) ? h[static_cast<std::size_t>(to)] : 0.0; };
    auto rhs = [&](std::size_t j) {
        return c.maximum_stop[j] >= 0 ? 1.0 : 1.0 + (weight[0] * value(c.win_to[j]) + weight[1] * value(c.loss_to[j]));
    };
    for (std::size_t level = c.level_start.size() - 1; level-- > 0;) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        for (int sweeps = 0;; ++sweeps) {
            if (sweeps > kMaxSweeps) {
                return false;
            }
            bool moved = false;
            for (std::size_t j = hi; j-- > lo;) {
                double next = rhs(j);
                if (!(next <= kHuge)) {
                    return false;
                }
                moved = moved || next - h[j] > kBoundPrecision * next;
                h[j] = next;
            }
            if (!moved) {
                break;
            }
        }
    }
    return true;
}

// Roundings in each residual, of the exact sum of its terms (the inflow, each
// in-edge's product and the state's own value): two in each product (the
// weight's and its own), one per addition in a plain sum, and for a
// compensated one the plain sums of 32 plus three; the subtraction one more;
// with room for second-order terms.
constexpr double residual_roundings(std::uint32_t terms) {
    return terms <= kPlainRun ? terms + 6.0 : kPlainRun + 12.0;
}

// Adds weight times value(source) over the edges [first, end) to `acc`;
// `take(source)` tells which edges count.
template <class P, int K, class Value, class Take>
void add_edges(const std::uint32_t *edge, std::uint32_t first, std::uint32_t end, Value &value, Take &take,
               P (&acc)[K]) {
    const P weight[2] = {kWin<P>, kLoss<P>};
    for (std::uint32_t e = first; e < end; ++e) {
        const std::size_t u = edge[e] >> 1;
        if (take(u)) {
            const P w = weight[edge[e] & 1];
            P v[K];
            value(u, v);
            for (int k = 0; k < K; ++k) {
                acc[k] += v[k] * w;
            }
        }
    }
}

// The same added to `out`, in plain sums of kPlainRun added with
// compensation where there are more.
template <class P, int K, class Value, class Take>
void gather_columns(const std::uint32_t *edge, std::uint32_t first, std::uint32_t end, Value value, Take take,
                    P (&out)[K]) {
    if (end - first <= kPlainRun) {
        add_edges(edge, first, end, value, take, out);
        return;
    }
    BasicSum<P> sum[K];
    for (int k = 0; k < K; ++k) {
        sum[k].add(out[k]);
    }
    for (std::uint32_t e = first; e < end; e += kPlainRun) {
        P part[K] = {};
        add_edges(edge, e, (std::min)(end, e + kPlainRun), value, take, part);
        for (int k = 0; k < K; ++k) {
            sum[k].add(part[k]);
        }
    }
    for (int k = 0; k < K; ++k) {
        out[k] = sum[k].value();
    }
}

template <class P>
inline P flushed(P m) {
    return m < P(kNegligible) ? P(0) : m;
}

// x = b + x Q solved directly in the level order: every state's visits as
// x0 + x1 X1 + x2 X2, with X1 and X2 the visits of the pivots of the outer
// and inner group it is in; at a group's end its pivot's visits follow from
// what reached it from outside and what came back (one division), and its
// members become numbers. False where a pivot's return is too close to 1.
//
// The solution is then judged by its residual b + x Q - x, state by state,
// rounding of that check included: the exact chain carries each state's
// residual on to the stops, so it moves any probability by at most its
// size, whatever the rounding of the solve was.
template <class P>
class DirectSolve {
public:
    DirectSolve(const Chain &c, const LevelOrder &o, const std::vector<P> &b, Completion<P> &out)
        : c_(c), o_(o), b_(b), out_(out), pr_(edges_into(c, true)), x_(c.n, P(0)), ext0_(o.groups.size(), P(0)),
          ext1_(o.groups.size(), P(0)) {}

    bool run() {
        for (std::size_t level = 0; level + 1 < c_.level_start.size(); ++level) {
            lo_ = c_.level_start[level];
            hi_ = c_.level_start[level + 1];
            x1_.assign(hi_ - lo_, P(0));
            x2_.assign(hi_ - lo_, P(0));
            if (!solve_level()) {
                return false;
            }
            settle_level();
        }
        out_.visits = total_visits_.value();
        // Nothing is left unsolved: the residual is the solve's rounding, and
        // counted with it (in units of the unit roundoff). Each share that
        // leaves is within two roundings of its exact product, and each stop's
        // compensated sum within three of the exact sum of them (plus a
        // second-order term in their number).
        const double n = static_cast<double>(c_.n);
        out_.rounding_units =
            (residual_ + (7 + 4 * 4 * n * n * kU) * static_cast<double>(exited_)) * (1 + kSumRoom);
        return true;
    }

private:
    static constexpr double kU = kUnitRoundoff<P>;

    // State s's three columns: its visits' number and its coefficients of
    // the level's two pivots.
    void columns(std::size_t s, P (&v)[3]) const {
        v[0] = x_[s];
        const bool here = s >= lo_;  // the lower levels' are numbers already
        v[1] = here ? x1_[s - lo_] : P(0);
        v[2] = here ? x2_[s - lo_] : P(0);
    }
    auto column_reader() const {
        return [this](std::size_t s, P (&v)[3]) { columns(s, v); };
    }

    // The level's states in the order, each group resolved at its end.
    bool solve_level() {
        for (std::size_t at = lo_; at < hi_; ++at) {
            const auto s = static_cast<std::size_t>(o_.order[at]);
            P v[3] = {b_[s], P(0), P(0)};
            gather_columns<P, 3>(pr_.edge.data(), pr_.start[s], pr_.start[s + 1], column_reader(),
                                 [&](std::size_t from) { return !o_.cut(from, s); }, v);
            const std::int32_t g = o_.pivot_of[s];
            if (g >= 0) {
                const auto gi = static_cast<std::size_t>(g);
                ext0_[gi] = v[0];
                ext1_[gi] = v[1];
                const bool inner = o_.groups[gi].inner;
                x_[s] = 0;
                x1_[s - lo_] = inner ? P(0) : P(1);
                x2_[s - lo_] = inner ? P(1) : P(0);
            } else {
                // Tiny coefficients would turn subnormal and slow: dropped (the residual counts it).
                x_[s] = flushed(v[0]);
                x1_[s - lo_] = flushed(v[1]);
                x2_[s - lo_] = flushed(v[2]);
            }
            for (; next_group_ < o_.groups.size() && static_cast<std::size_t>(o_.groups[next_group_].end) == at + 1;
                 ++next_group_) {
                if (!resolve(o_.groups[next_group_], next_group_)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The edges from inside a group into its pivot are gathered at the group's end.
    bool resolve(const LevelOrder::Group &g, std::size_t gi) {
        const auto p = static_cast<std::size_t>(o_.order[static_cast<std::size_t>(g.begin)]);
        P back[3] = {};
        gather_columns<P, 3>(pr_.edge.data(), pr_.start[p], pr_.start[p + 1], column_reader(),
                             [&](std::size_t from) {
                                 const std::int32_t at = o_.position[from];
                                 return at >= g.begin && at < g.end;
                             },
                             back);
        const int own = g.inner ? 2 : 1;
        const P escape = P(1) - back[own];
        if (!(escape >= P(kMinEscape))) {
            return false;
        }
        const P visits0 = (ext0_[gi] + back[0]) / escape;
        const P visits1 = g.inner ? (ext1_[gi] + back[1]) / escape : P(0);
        for (std::int32_t at = g.begin; at < g.end; ++at) {
            const std::size_t m = static_cast<std::size_t>(o_.order[static_cast<std::size_t>(at)]) - lo_;
            if (g.inner) {
                x_[m + lo_] += x2_[m] * visits0;
                x1_[m] += x2_[m] * visits1;
                x2_[m] = 0;
            } else {
                x_[m + lo_] = flushed(x_[m + lo_] + x1_[m] * visits0);
                x1_[m] = 0;
            }
        }
        return std::isfinite(static_cast<double>(visits0)) && std::isfinite(static_cast<double>(visits1));
    }

    // What leaves the level, and how far each state's visits are from
    // solving their equation.
    void settle_level() {
        const P weight[2] = {kWin<P>, kLoss<P>};
        for (std::size_t s = lo_; s < hi_; ++s) {
            const P m = x_[s];
            P in[1] = {b_[s]};
            gather_columns<P, 1>(pr_.edge.data(), pr_.start[s], pr_.start[s + 1],
                                 [&](std::size_t from, P (&v)[1]) { v[0] = x_[from]; },
                                 [](std::size_t) { return true; }, in);
            const double terms = residual_roundings(pr_.start[s + 1] - pr_.start[s] + 2);
            residual_ += std::fabs(static_cast<double>(in[0] - m)) / kU +
                         terms * static_cast<double>(in[0] + (m < P(0) ? -m : m));
            if (m == P(0)) {
                continue;
            }
            if (c_.maximum_stop[s] >= 0) {
                out_.terminal_mass[static_cast<std::size_t>(c_.maximum_stop[s])].add(m);
                exited_ += m;
                continue;
            }
            total_visits_.add(m);
            const std::int32_t to[2] = {c_.win_to[s], c_.loss_to[s]};
            for (int k = 0; k < 2; ++k) {
                if (!is_state(to[k])) {
                    const P share = m * weight[k];
                    out_.terminal_mass[terminal_of(to[k])].add(share);
                    exited_ += share;
                }
            }
        }
    }

    const Chain &c_;
    const LevelOrder &o_;
    const std::vector<P> &b_;
    Completion<P> &out_;
    const Edges pr_;  // each state's predecessors among the states that bet
    std::vector<P> x_, x1_, x2_;  // x1, x2: the level's own, by state - its first
    std::vector<P> ext0_, ext1_;
    std::size_t next_group_ = 0, lo_ = 0, hi_ = 0;
    BasicSum<P> total_visits_;
    P exited_ = 0;
    double residual_ = 0;  // in units of the unit roundoff
};

template <class P>
bool complete_directly(const Chain &c, const LevelOrder &o, const std::vector<P> &b, Completion<P> &out) {
    return DirectSolve<P>(c, o, b, out).run();
}

// h = k + scale Q h solved directly in the level order, latest state first
// (the transpose of the above: each state's value in terms of its groups'
// pivots, which are resolved at their own turn, as each is its group's
// first). `konst(j)` is state j's constant, what it gets from the stops
// included. False where a return is too close to 1 or a value past kHuge.
template <class Konst>
bool solve_backward(const Chain &c, const LevelOrder &o, double scale, Konst konst, std::vector<double> &h) {
    const double weight[2] = {kWin<double> * scale, kLoss<double> * scale};
    h.assign(c.n, 0.0);
    std::vector<double> h1, h2;
    for (std::size_t level = c.level_start.size() - 1; level-- > 0;) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        h1.assign(hi - lo, 0.0);
        h2.assign(hi - lo, 0.0);
        for (std::size_t at = hi; at-- > lo;) {
            const auto s = static_cast<std::size_t>(o.order[at]);
            double v[3] = {konst(s), 0, 0};
            if (c.maximum_stop[s] < 0) {
                const std::int32_t to[2] = {c.win_to[s], c.loss_to[s]};
                for (int k = 0; k < 2; ++k) {
                    if (!is_state(to[k])) {
                        continue;
                    }
                    const auto t = static_cast<std::size_t>(to[k]);
                    if (o.cut(s, t)) {
                        v[o.groups[static_cast<std::size_t>(o.pivot_of[t])].inner ? 2 : 1] += weight[k];
                    } else {
                        v[0] += weight[k] * h[t];
                        if (t < hi) {
                            v[1] += weight[k] * h1[t - lo];
                            v[2] += weight[k] * h2[t - lo];
                        }
                    }
                }
            }
            const std::int32_t g = o.pivot_of[s];
            if (g < 0) {
                h[s] = v[0];
                h1[s - lo] = v[1];
                h2[s - lo] = v[2];
            } else {
                const LevelOrder::Group &group = o.groups[static_cast<std::size_t>(g)];
                const double escape = 1 - v[group.inner ? 2 : 1];
                if (!(escape >= kMinEscape)) {
                    return false;
                }
                const double value0 = v[0] / escape, value1 = group.inner ? v[1] / escape : 0.0;
                h[s] = 0;
                h1[s - lo] = group.inner ? 0.0 : 1.0;
                h2[s - lo] = group.inner ? 1.0 : 0.0;
                for (std::int32_t m_at = group.begin; m_at < group.end; ++m_at) {
                    const std::size_t m = static_cast<std::size_t>(o.order[static_cast<std::size_t>(m_at)]);
                    if (group.inner) {
                        h[m] += h2[m - lo] * value0;
                        h1[m - lo] += h2[m - lo] * value1;
                        h2[m - lo] = 0;
                    } else {
                        h[m] += h1[m - lo] * value0;
                        h1[m - lo] = 0;
                    }
                }
            }
            if (!(h[s] <= kHuge)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

template <class P>
Completion<P> complete(const Chain &c, const LevelOrder &order, const std::vector<P> &start_mass, double precision,
                       double allowance) {
    if (order.ok) {
        Completion<P> out;
        out.terminal_mass.resize(c.terminals.size());
        if (complete_directly(c, order, start_mass, out)) {
            return out;
        }
    }
    return complete_by_sweeps(c, start_mass, precision, allowance);
}

std::vector<double> certified_visits(const Chain &c, const LevelOrder &order, double z) {
    const double weight[2] = {kWin<double> * z, kLoss<double> * z};
    std::vector<double> h;
    const bool solved = order.ok && solve_backward(c, order, z, [](std::size_t) { return 1.0; }, h);
    if (!solved && !visits_by_sweeps(c, z, h)) {
        return {};
    }
    auto value = [&](std::int32_t to) { return is_state(to) ? h[static_cast<std::size_t>(to)] : 0.0; };
    auto rhs = [&](std::size_t j) {
        return c.maximum_stop[j] >= 0 ? 1.0 : 1.0 + (weight[0] * value(c.win_to[j]) + weight[1] * value(c.loss_to[j]));
    };
    // Raise h by a share that covers how far it is from solving the
    // equation, then check y >= 1 + z Q y everywhere; raise more if not.
    double gap = 0;
    for (std::size_t j = 0; j < c.n; ++j) {
        gap = (std::max)(gap, (rhs(j) - h[j]) / h[j]);
    }
    for (double raise = 2 * gap + 1e-12; raise < 1; raise *= 4) {
        const std::vector<double> unraised = h;
        for (std::size_t j = 0; j < c.n; ++j) {
            h[j] = unraised[j] * (1 + raise);
        }
        // y >= 1 + z Q y bounds h only where y is not negative: checked too.
        bool holds = true;
        for (std::size_t j = 0; j < c.n && holds; ++j) {
            holds = rhs(j) * (1 + kCheckRoom) <= h[j] && h[j] >= 1;
        }
        if (holds) {
            return h;
        }
        h = unraised;
    }
    return {};
}

template <class P>
double budget_bound(const Chain &c, const LevelOrder &order, const std::vector<P> &mass, double z, std::int64_t left) {
    std::vector<double> y = certified_visits(c, order, z);
    if (y.empty()) {
        return std::numeric_limits<double>::infinity();
    }
    double dot = 0;
    for (std::size_t j = 0; j < c.n; ++j) {
        dot += static_cast<double>(mass[j]) * y[j];
    }
    return dot * (1 + kSumRoom) / std::pow(z, static_cast<double>(left));
}

WonChances won_chances(const Chain &c, const LevelOrder &order, const RunSetup &setup) {
    WonChances out;
    std::vector<double> won(c.terminals.size());
    for (std::size_t k = 0; k < won.size(); ++k) {
        won[k] = outcome_of(setup, c.terminals[k].balance) == Outcome::Won ? 1.0 : 0.0;
    }
    std::vector<double> &v = out.p;
    v.assign(c.n, 0.0);
    const double weight[2] = {kWin<double>, kLoss<double>};
    auto value = [&](std::int32_t to) { return is_state(to) ? v[static_cast<std::size_t>(to)] : won[terminal_of(to)]; };
    auto rhs = [&](std::size_t j) {
        return c.maximum_stop[j] >= 0 ? won[static_cast<std::size_t>(c.maximum_stop[j])]
                                      : weight[0] * value(c.win_to[j]) + weight[1] * value(c.loss_to[j]);
    };
    // Directly in the level order where it applies; else as for the visits'
    // sweeps: latest level first, from 0 up to the least solution. Either way
    // the residual below is what the bound takes.
    auto from_stops = [&](std::size_t j) {
        if (c.maximum_stop[j] >= 0) {
            return won[static_cast<std::size_t>(c.maximum_stop[j])];
        }
        double k = 0;
        if (!is_state(c.win_to[j])) {
            k += weight[0] * won[terminal_of(c.win_to[j])];
        }
        if (!is_state(c.loss_to[j])) {
            k += weight[1] * won[terminal_of(c.loss_to[j])];
        }
        return k;
    };
    const bool solved = order.ok && solve_backward(c, order, 1.0, from_stops, v);
    if (!solved) {
        v.assign(c.n, 0.0);
    }
    for (std::size_t level = c.level_start.size() - 1; !solved && level-- > 0;) {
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

template Completion<double> complete(const Chain &, const LevelOrder &, const std::vector<double> &, double, double);
template Completion<long double> complete(const Chain &, const LevelOrder &, const std::vector<long double> &, double,
                                          double);
template double budget_bound(const Chain &, const LevelOrder &, const std::vector<double> &, double, std::int64_t);
template double budget_bound(const Chain &, const LevelOrder &, const std::vector<long double> &, double,
                             std::int64_t);

}  // namespace velmora::odds
