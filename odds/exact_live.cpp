#include "exact_live.hpp"

#include "parallel.hpp"

#include <algorithm>
#include <functional>
#include <chrono>
#include <atomic>
#include <cmath>
#include <numeric>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <unordered_map>




namespace velmora::odds {

namespace {

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

struct PointHash {
    std::size_t operator()(const RunPoint &p) const {
        std::uint64_t h = bits(p.balance);
        h = mix(h, bits(p.last_peak));
        h = mix(h, bits(p.cumulative_net_loss));
        h = mix(h, bits(p.current_batch_base));
        h = mix(h, (static_cast<std::uint64_t>(p.batch_wins) << 32) ^ static_cast<std::uint64_t>(p.batch_losses));
        // The amounts' low mantissa bits are mostly zero: mix every bit into
        // the low ones, which pick the slot.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
};

struct LevelHash {
    std::size_t operator()(const std::pair<double, double> &l) const {
        return static_cast<std::size_t>(mix(bits(l.first), bits(l.second)));
    }
};

// Where a bet's result leads: a state to go on from, or a stop.
struct Terminal {
    Reason reason;
    double balance;
};

// Open addressing over the states' numbers: the chain is built from hundreds
// of thousands of lookups, most of them hits.
class PointTable {
public:
    explicit PointTable(const std::vector<RunPoint> &points) : points_(points), slots_(1024, kEmpty) {}

    // The number of `p`, or -1 with `hash` set for insert().
    std::int32_t find(const RunPoint &p, std::uint64_t &hash) const {
        hash = PointHash()(p);
        const std::uint64_t tag = hash >> 32;
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            std::uint64_t slot = slots_[i];
            if (slot == kEmpty) {
                return -1;
            }
            // The upper half of the hash sits beside the number, so most
            // mismatches cost no further memory access.
            auto id = static_cast<std::int32_t>(slot & 0xffffffffu);
            if ((slot >> 32) == tag && points_[static_cast<std::size_t>(id)] == p) {
                return id;
            }
        }
    }

    // Records that points[id] (just appended) has this hash.
    void insert(std::int32_t id, std::uint64_t hash) {
        hashes_.push_back(hash);
        if (2 * hashes_.size() > slots_.size()) {
            std::vector<std::uint64_t> bigger(slots_.size() * 2, kEmpty);
            slots_.swap(bigger);
            for (std::size_t k = 0; k < hashes_.size(); ++k) {
                place(static_cast<std::int32_t>(k));
            }
        } else {
            place(id);
        }
    }

private:
    void place(std::int32_t id) {
        std::uint64_t hash = hashes_[static_cast<std::size_t>(id)];
        std::size_t i = hash & (slots_.size() - 1);
        while (slots_[i] != kEmpty) {
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = (hash >> 32 << 32) | static_cast<std::uint32_t>(id);
    }

    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    const std::vector<RunPoint> &points_;
    std::vector<std::uint64_t> slots_;
    std::vector<std::uint64_t> hashes_;
};

struct Graph {
    const Rules &rules;
    std::vector<RunPoint> points;
    PointTable index{points};
    std::vector<double> stakes;
    std::vector<std::int32_t> win_to, loss_to;  // >= 0: a state; < 0: terminal -1 - code
    std::vector<std::int32_t> maximum_stop;     // terminal of a stake above the maximum, or -1
    std::vector<Terminal> terminals;
    std::unordered_map<std::uint64_t, std::int32_t> terminal_index[static_cast<int>(Reason::Count)];
    std::int64_t cap;
    // The distinct points at which a run stops, counted as states too.
    std::vector<RunPoint> stop_points;
    PointTable stop_index{stop_points};

    explicit Graph(const Rules &r, std::int64_t c) : rules(r), cap(c) {}

    void count_stop(const RunPoint &p) {
        std::uint64_t hash;
        if (stop_index.find(p, hash) < 0) {
            stop_points.push_back(p);
            stop_index.insert(static_cast<std::int32_t>(stop_points.size() - 1), hash);
        }
    }

    std::int32_t terminal(Reason reason, double balance) {
        auto &map = terminal_index[static_cast<int>(reason)];
        auto found = map.find(bits(balance));
        if (found != map.end()) {
            return found->second;
        }
        auto id = static_cast<std::int32_t>(terminals.size());
        terminals.push_back({reason, balance});
        map.emplace(bits(balance), id);
        return id;
    }

    // A point the run reaches before a bet: a stop that holds whatever the
    // spin count, or a state (which may still stop at the table's maximum or
    // when the table closes).
    std::int32_t reach(const RunPoint &p) {
        std::uint64_t hash;
        std::int32_t found = index.find(p, hash);
        if (found >= 0) {
            return found;
        }
        // With the table open, as it is until its budget: the budget is
        // applied while propagating.
        PreBet b = pre_bet(rules, p, (std::numeric_limits<std::int64_t>::min)());
        if (b.stops && b.reason != Reason::TableMaximum) {
            count_stop(p);
            return -1 - terminal(b.reason, p.balance);
        }
        if (static_cast<std::int64_t>(points.size()) >= cap) {
            throw std::length_error("state cap");
        }
        auto id = static_cast<std::int32_t>(points.size());
        points.push_back(p);
        index.insert(id, hash);
        stakes.push_back(b.stake);
        win_to.push_back(0);
        loss_to.push_back(0);
        maximum_stop.push_back(b.stops ? terminal(Reason::TableMaximum, p.balance) : -1);
        return id;
    }

    std::int32_t after(const Settled &s) {
        if (s.stops) {
            count_stop(s.point);
            return -1 - terminal(s.reason, s.point.balance);
        }
        return reach(s.point);
    }

    // States are numbered as they are found, so the ones still to expand are
    // those after the last one expanded.
    void build() {
        for (std::size_t id = 0; id < points.size(); ++id) {
            if (maximum_stop[id] >= 0) {
                continue;
            }
            RunPoint p = points[id];
            double stake = stakes[id];
            std::int32_t w = after(settle(rules, p, stake, true));
            std::int32_t l = after(settle(rules, p, stake, false));
            win_to[id] = w;
            loss_to[id] = l;
        }
    }
};

// A sum that keeps the low bits of many small terms added to a large total
// (Neumaier's compensated summation): the tails of the distribution are
// millions of tiny masses.
constexpr double kNegligible = 1e-280;

struct Sum {
    double s = 0, c = 0;
    void add(double x) {
        double t = s + x;
        c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

// The reachable chain, its states numbered level by level.
struct Chain {
    std::size_t n = 0;
    std::int32_t start = 0;  // a state, or a terminal (-1 - code) when the run stops at once
    std::vector<RunPoint> points;
    std::vector<std::int32_t> win_to, loss_to, maximum_stop, closed_terminal;
    std::vector<Terminal> terminals;
    std::size_t stop_states = 0;           // distinct points where a run stops
    std::vector<std::size_t> level_start;  // level k holds states [level_start[k], level_start[k + 1])
};

// Builds the chain; false when it has more states than the cap.
bool build_chain(const Rules &rules, std::int64_t cap, Chain &c, std::int64_t &reached) {
    Graph g(rules, cap);
    try {
        c.start = g.reach(start_point(rules));
        g.build();
    } catch (const std::length_error &) {
        reached = static_cast<std::int64_t>(g.points.size());
        return false;
    }
    // Level by level, peak ascending: a bet's result keeps the peak or raises
    // it, so the levels can be solved one after another. Within a level the
    // cumulative loss only grows until the balance comes back exactly to the
    // peak, so ordering by it (then by discovery) points most edges forward.
    const std::size_t n = g.points.size();
    struct SortKey {
        double peak, loss;
        std::int32_t id;
    };
    std::vector<SortKey> keys(n);
    for (std::size_t k = 0; k < n; ++k) {
        keys[k] = {g.points[k].last_peak, g.points[k].cumulative_net_loss, static_cast<std::int32_t>(k)};
    }
    std::sort(keys.begin(), keys.end(), [](const SortKey &x, const SortKey &y) {
        if (x.peak != y.peak) return x.peak < y.peak;
        if (x.loss != y.loss) return x.loss < y.loss;
        return x.id < y.id;
    });
    auto level_less = [](const RunPoint &x, const RunPoint &y) { return x.last_peak < y.last_peak; };
    std::vector<std::int32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) {
        order[k] = keys[k].id;
    }
    std::vector<SortKey>().swap(keys);
    std::vector<std::int32_t> renumber(n);
    for (std::size_t k = 0; k < n; ++k) {
        renumber[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
    }
    auto moved = [&](std::int32_t to) { return to >= 0 ? renumber[static_cast<std::size_t>(to)] : to; };
    c.n = n;
    c.points.resize(n);
    c.win_to.resize(n);
    c.loss_to.resize(n);
    c.maximum_stop.resize(n);
    c.closed_terminal.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        auto old = static_cast<std::size_t>(order[k]);
        c.points[k] = g.points[old];
        c.maximum_stop[k] = g.maximum_stop[old];
        c.win_to[k] = c.maximum_stop[k] >= 0 ? 0 : moved(g.win_to[old]);
        c.loss_to[k] = c.maximum_stop[k] >= 0 ? 0 : moved(g.loss_to[old]);
        if (k == 0 || level_less(c.points[k - 1], c.points[k])) {
            c.level_start.push_back(k);
        }
    }
    c.level_start.push_back(n);
    c.start = moved(c.start);
    for (std::size_t k = 0; k < n; ++k) {
        c.closed_terminal[k] = g.terminal(Reason::TableClosed, c.points[k].balance);
    }
    c.terminals = g.terminals;
    c.stop_states = g.stop_points.size();
    return true;
}

// Probability spin by spin, exactly as the table's spin count runs: the mass
// of each state after t results, each stop with the spin it happened at.
class Stepper {
public:
    Stepper(const Chain &c, unsigned threads) : c_(c), cur_(c.n, 0.0), next_(c.n, 0.0), maximum_mass_(c.n) {
        const std::size_t n = c.n, nt = c.terminals.size();
        in_start_.assign(n + 1, 0);
        term_start_.assign(nt + 1, 0);
        auto count = [&](std::int32_t to) {
            if (to >= 0) {
                ++in_start_[static_cast<std::size_t>(to) + 1];
            } else {
                ++term_start_[static_cast<std::size_t>(-1 - to) + 1];
            }
        };
        for (std::size_t k = 0; k < n; ++k) {
            if (c.maximum_stop[k] < 0) {
                count(c.win_to[k]);
                count(c.loss_to[k]);
            }
        }
        std::partial_sum(in_start_.begin(), in_start_.end(), in_start_.begin());
        std::partial_sum(term_start_.begin(), term_start_.end(), term_start_.begin());
        // An edge is its source state times two, plus one for a loss.
        in_edge_.resize(in_start_[n]);
        term_edge_.resize(term_start_[nt]);
        std::vector<std::uint32_t> fill_in(in_start_.begin(), in_start_.end() - 1);
        std::vector<std::uint32_t> fill_term(term_start_.begin(), term_start_.end() - 1);
        auto place = [&](std::int32_t to, std::uint32_t edge) {
            if (to >= 0) {
                in_edge_[fill_in[static_cast<std::size_t>(to)]++] = edge;
            } else {
                term_edge_[fill_term[static_cast<std::size_t>(-1 - to)]++] = edge;
            }
        };
        for (std::size_t k = 0; k < n; ++k) {
            if (c.maximum_stop[k] < 0) {
                place(c.win_to[k], static_cast<std::uint32_t>(2 * k));
                place(c.loss_to[k], static_cast<std::uint32_t>(2 * k + 1));
            }
        }
        terminal_mass.resize(nt);
        // The spin loop is bound by memory: four threads reach most of what
        // more could, and a machine shared with other work does not stall
        // them at every meeting as it does a dozen.
        unsigned workers = threads == 0 ? (std::min)(4u, default_threads()) : threads;
        // Threads meet twice a spin: each needs some sixteen thousand states
        // of its own to be worth it.
        workers_ = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, n / 16384 + 1)));
        parts_.resize(workers_);
        for (unsigned w = 0; w < workers_; ++w) {
            parts_[w].lo = n * w / workers_;
            parts_[w].hi = n * (w + 1) / workers_;
            parts_[w].tlo = nt * w / workers_;
            parts_[w].thi = nt * (w + 1) / workers_;
            for (std::size_t j = parts_[w].lo; j < parts_[w].hi; ++j) {
                if (c.maximum_stop[j] >= 0) {
                    parts_[w].maximum_states.push_back(static_cast<std::uint32_t>(j));
                }
            }
        }
        cur_[static_cast<std::size_t>(c.start)] = 1.0;
    }

    // Steps until `target` results have been read, nothing is left in play,
    // or both the median and the 95th percentile of the spins are known and
    // `until_percentiles` is set.
    void run(std::int64_t target, bool until_percentiles) {
        bool go_on = t < target && live > 0 && !(until_percentiles && p95_known()) && state_spins < work_cap;
        if (!go_on) {
            return;
        }
        SpinBarrier barrier(workers_);
        const double weight[2] = {kWinProbability, kLossProbability};
        auto work = [&](unsigned w) {
            Part &part = parts_[w];
            while (go_on) {
                const double *cur = cur_.data();
                double *next = next_.data();
                double live_part = 0, now = 0, later = 0, dropped_part = 0;
                std::int64_t active = 0;
                for (std::size_t j = part.lo; j < part.hi; ++j) {
                    double m = 0;
                    for (std::uint32_t e = in_start_[j]; e < in_start_[j + 1]; ++e) {
                        std::uint32_t edge = in_edge_[e];
                        m += cur[edge >> 1] * weight[edge & 1];
                    }
                    // Far below any figure's precision, and slow to compute with
                    // once subnormal: dropped, and counted in the error bound.
                    if (m < kNegligible) {
                        dropped_part += m;
                        m = 0.0;
                    }
                    next[j] = m;
                    live_part += m;
                    active += m != 0.0;
                }
                // A stake above the table's maximum stops the run before it bets.
                for (std::uint32_t j : part.maximum_states) {
                    if (cur[j] != 0.0) {
                        maximum_mass_[j].add(cur[j]);
                        now += cur[j];
                    }
                }
                for (std::size_t k = part.tlo; k < part.thi; ++k) {
                    double m = 0;
                    for (std::uint32_t e = term_start_[k]; e < term_start_[k + 1]; ++e) {
                        std::uint32_t edge = term_edge_[e];
                        m += cur[edge >> 1] * weight[edge & 1];
                    }
                    if (m != 0.0) {
                        terminal_mass[k].add(m);
                        later += m;
                    }
                }
                part.live = live_part;
                part.stopped_now = now;
                part.stopped_next = later;
                part.dropped += dropped_part;
                part.active = active;
                barrier.wait();
                if (w == 0) {
                    double l = 0, s_now = 0, s_next = 0;
                    for (const Part &q : parts_) {
                        l += q.live;
                        s_now += q.stopped_now;
                        s_next += q.stopped_next;
                        state_spins += q.active;
                    }
                    record_stops(t, s_now);
                    record_stops(t + 1, s_next);
                    cur_.swap(next_);
                    live = l;
                    live_history_.push_back(l);
                    ++t;
                    go_on = t < target && live > 0 && !(until_percentiles && p95_known()) &&
                            state_spins < work_cap;
                }
                barrier.wait();
            }
        };
        run_parallel(workers_, work);
    }

    // The table has closed: every run still going stops before its next bet.
    void close_table() {
        for (std::size_t j = 0; j < c_.n; ++j) {
            if (cur_[j] != 0.0) {
                terminal_mass[static_cast<std::size_t>(c_.closed_terminal[j])].add(cur_[j]);
                record_stops(t, cur_[j]);
                cur_[j] = 0.0;
            }
        }
        live = 0;
    }

    // Mass stopped at the table's maximum, moved into its terminals.
    void settle_maximum_stops() {
        for (std::size_t j = 0; j < c_.n; ++j) {
            if (c_.maximum_stop[j] >= 0) {
                terminal_mass[static_cast<std::size_t>(c_.maximum_stop[j])].add(maximum_mass_[j].value());
                maximum_mass_[j] = Sum();
            }
        }
    }

    double dropped() const {
        double s = 0;
        for (const Part &q : parts_) {
            s += q.dropped;
        }
        return s;
    }

    bool p95_known() const { return cumulative_.value() >= 0.95; }

    // The mass in play's recent shrinking per spin (1 when it is not shrinking).
    double decay() const {
        std::size_t k = std::min<std::size_t>(32, live_history_.size() / 2);
        if (k == 0) {
            return 1.0;
        }
        double now = live_history_.back(), before = live_history_[live_history_.size() - 1 - k];
        if (!(before > 0) || !(now > 0)) {
            return 1.0;
        }
        return (std::min)(1.0, std::pow(now / before, 1.0 / static_cast<double>(k)));
    }
    const std::vector<double> &mass() const { return cur_; }

    std::int64_t t = 0;
    double live = 1.0;
    std::int64_t state_spins = 0;
    std::int64_t work_cap = (std::numeric_limits<std::int64_t>::max)();
    std::vector<Sum> terminal_mass;
    std::vector<double> spin_mass;  // stopped mass by spins played

private:
    void record_stops(std::int64_t spins, double mass) {
        if (mass == 0.0) {
            return;
        }
        if (spin_mass.size() <= static_cast<std::size_t>(spins)) {
            spin_mass.resize(static_cast<std::size_t>(spins) + 1, 0.0);
        }
        spin_mass[static_cast<std::size_t>(spins)] += mass;
        cumulative_.add(mass);
    }

    struct Part {
        std::size_t lo = 0, hi = 0, tlo = 0, thi = 0;
        double live = 0, stopped_now = 0, stopped_next = 0, dropped = 0;
        std::int64_t active = 0;
        std::vector<std::uint32_t> maximum_states;
        char pad[64] = {};  // one cache line per thread's figures
    };

    const Chain &c_;
    std::vector<double> cur_, next_;
    std::vector<Sum> maximum_mass_;
    std::vector<double> live_history_;
    std::vector<std::uint32_t> in_start_, term_start_, in_edge_, term_edge_;
    unsigned workers_ = 1;
    std::vector<Part> parts_;
    Sum cumulative_;
};

// What the mass still in play goes on to do if the table never closed,
// found level by level: within a level the expected visits solve
// x = b + z x Q, with b what flows in; what leaves goes to later levels or
// stops. z = 1 gives where the mass ends and how many more spins it plays;
// z > 1 weights a run that goes on k more spins by z^k, which bounds the mass
// still in play after k spins by (sum of x) / z^k.
struct Completion {
    std::vector<Sum> terminal_mass;
    double visits = 0;    // bets still to come (z = 1)
    double residual = 0;  // mass left unsolved: part of the error bound
    bool converged = true;
    std::int64_t sweeps = 0, swept = 0;
};

// `precision`: each level is solved until what still waits in it is at most
// this share of what flowed in; the rest is the residual.
Completion complete(const Chain &c, const std::vector<double> &start_mass, double z, bool with_terminals,
                    double precision) {
    Completion out;
    if (with_terminals) {
        out.terminal_mass.resize(c.terminals.size());
    }
    std::vector<double> inflow(start_mass);
    std::vector<double> visits(c.n, 0.0);
    const double weight[2] = {kWinProbability * z, kLossProbability * z};
    Sum total_visits;
    const std::size_t levels = c.level_start.size() - 1;
    for (std::size_t level = 0; level < levels; ++level) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        double in_level = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            in_level += inflow[j];
        }
        if (in_level == 0.0) {
            continue;
        }
        // Sweeps in the order of discovery: every sweep passes each state's
        // waiting mass on at once, so forward edges are done in one sweep and
        // only the cycles of the level need more.
        double waiting = in_level, best = in_level;
        int sweeps = 0, since_best = 0;
        std::size_t from = lo;
        while (waiting > in_level * precision && waiting > kNegligible) {
            // Diverging (the weight is too large for this level) or stalled.
            if (++sweeps > 4000 || !std::isfinite(waiting) || ++since_best > 200) {
                out.converged = false;
                return out;
            }
            // What waits after a sweep is exactly what went back to a state
            // already passed; the next sweep starts at the first of those.
            double back = 0;
            std::size_t back_from = hi;
            for (std::size_t j = from; j < hi; ++j) {
                double m = inflow[j];
                if (m == 0.0) {
                    continue;
                }
                inflow[j] = 0.0;
                visits[j] += m;
                if (c.maximum_stop[j] >= 0) {
                    continue;
                }
                const std::int32_t to[2] = {c.win_to[j], c.loss_to[j]};
                for (int k = 0; k < 2; ++k) {
                    double share = m * weight[k];
                    if (to[k] >= 0) {
                        auto target = static_cast<std::size_t>(to[k]);
                        inflow[target] += share;
                        if (target <= j) {
                            back += share;
                            back_from = (std::min)(back_from, target);
                        }
                    } else if (with_terminals) {
                        out.terminal_mass[static_cast<std::size_t>(-1 - to[k])].add(share);
                    }
                }
            }
            waiting = back;
            from = back_from;
            if (waiting < best * 0.999) {
                best = waiting;
                since_best = 0;
            }
        }
        waiting = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            waiting += inflow[j];
        }
        out.residual += waiting;
        out.sweeps += sweeps;
        out.swept += static_cast<std::int64_t>(sweeps) * static_cast<std::int64_t>(hi - lo);
        for (std::size_t j = lo; j < hi; ++j) {
            inflow[j] = 0.0;
            if (c.maximum_stop[j] >= 0) {
                if (with_terminals) {
                    out.terminal_mass[static_cast<std::size_t>(c.maximum_stop[j])].add(visits[j]);
                }
            } else {
                total_visits.add(visits[j]);
            }
            if (!with_terminals) {
                visits[j] = 0.0;
            }
        }
    }
    out.visits = total_visits.value();
    return out;
}

bool edges_go_forward(const Chain &c) {
    std::vector<std::size_t> level_of(c.n);
    for (std::size_t level = 0; level + 1 < c.level_start.size(); ++level) {
        for (std::size_t j = c.level_start[level]; j < c.level_start[level + 1]; ++j) {
            level_of[j] = level;
        }
    }
    for (std::size_t j = 0; j < c.n; ++j) {
        if (c.maximum_stop[j] >= 0) {
            continue;
        }
        for (std::int32_t to : {c.win_to[j], c.loss_to[j]}) {
            if (to >= 0 && level_of[static_cast<std::size_t>(to)] < level_of[j]) {
                return false;
            }
        }
    }
    return true;
}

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
        Stepper stepper(c, threads);
        if (work_cap > 0) {
            stepper.work_cap = work_cap;
        }
        const bool levels_ok = edges_go_forward(c);
        // Spin by spin until the percentiles are known; then, while the table's
        // budget is still far, the rest level by level, if its bound is small
        // enough; else on spin by spin, up to the budget if need be.
        std::int64_t chunk = 64;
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
            double predicted = stepper.live * std::pow(decay, left_spins) * left_spins * 10;
            if (levels_ok && tolerance > 0 && attempts < 3 && predicted <= tolerance) {
                ++attempts;
                phase = Clock::now();
                double left = static_cast<double>(rules.table_spins - stepper.t);
                // The weight is chosen so that z^left is about 1e30, but below
                // the inverse of the decay, past which the weighted sums would
                // diverge. Both sums run at once.
                Completion rest, weighted;
                const double inverse_decay = decay > 0 ? 1.0 / decay : 1.5;
                double z = (std::min)({1.5, std::exp(70.0 / left), std::pow(inverse_decay, 0.9)});
                std::function<void(unsigned)> solve = [&](unsigned w) {
                    if (w == 0) {
                        rest = complete(c, stepper.mass(), 1.0, true, 1e-18);
                    } else {
                        weighted = complete(c, stepper.mass(), z, false, 1e-12);
                    }
                };
                run_parallel(threads == 1 ? 1 : 2, solve);
                if (threads == 1) {
                    solve(1);
                }
                if (!weighted.converged) {
                    z = (std::min)({1.5, std::exp(35.0 / left), std::pow(inverse_decay, 0.5)});
                    weighted = complete(c, stepper.mass(), z, false, 1e-12);
                }
                // What is still waiting when a weighted sum stops is counted
                // as if it went on for a million more weighted spins.
                double bound = weighted.converged
                                   ? (weighted.visits + weighted.residual * 1e6) / std::pow(z, left)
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
            chunk *= 2;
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
        error_bound += stepper.dropped();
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
