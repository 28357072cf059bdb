#include "exact_live.hpp"

#include "parallel.hpp"

#include <algorithm>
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
        h = mix(h, (static_cast<std::uint64_t>(p.batch_wins) << 42) ^
                       (static_cast<std::uint64_t>(p.batch_losses) << 21) ^ static_cast<std::uint64_t>(p.batch_spins));
        return static_cast<std::size_t>(h ^ (h >> 29));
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

struct Graph {
    const Rules &rules;
    std::unordered_map<RunPoint, std::int32_t, PointHash> index;
    std::vector<RunPoint> points;
    std::vector<double> stakes;
    std::vector<std::int32_t> win_to, loss_to;  // >= 0: a state; < 0: terminal -1 - code
    std::vector<std::int32_t> maximum_stop;     // terminal of a stake above the maximum, or -1
    std::vector<Terminal> terminals;
    std::unordered_map<std::uint64_t, std::int32_t> terminal_index[static_cast<int>(Reason::Count)];
    std::deque<std::int32_t> queue;
    std::int64_t cap;

    explicit Graph(const Rules &r, std::int64_t c) : rules(r), cap(c) {}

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
        auto found = index.find(p);
        if (found != index.end()) {
            return found->second;
        }
        // With the table open, as it is until its budget: the budget is
        // applied while propagating.
        PreBet b = pre_bet(rules, p, std::numeric_limits<std::int64_t>::min());
        if (b.stops && b.reason != Reason::TableMaximum) {
            return -1 - terminal(b.reason, p.balance);
        }
        if (static_cast<std::int64_t>(points.size()) >= cap) {
            throw std::length_error("state cap");
        }
        auto id = static_cast<std::int32_t>(points.size());
        index.emplace(p, id);
        points.push_back(p);
        stakes.push_back(b.stake);
        win_to.push_back(0);
        loss_to.push_back(0);
        maximum_stop.push_back(b.stops ? terminal(Reason::TableMaximum, p.balance) : -1);
        queue.push_back(id);
        return id;
    }

    std::int32_t after(const Settled &s) {
        if (s.stops) {
            return -1 - terminal(s.reason, s.point.balance);
        }
        return reach(s.point);
    }

    void build(std::int32_t start) {
        (void)start;
        while (!queue.empty()) {
            std::int32_t id = queue.front();
            queue.pop_front();
            if (maximum_stop[static_cast<std::size_t>(id)] >= 0) {
                continue;
            }
            RunPoint p = points[static_cast<std::size_t>(id)];
            double stake = stakes[static_cast<std::size_t>(id)];
            std::int32_t w = after(settle(rules, p, stake, true));
            std::int32_t l = after(settle(rules, p, stake, false));
            win_to[static_cast<std::size_t>(id)] = w;
            loss_to[static_cast<std::size_t>(id)] = l;
        }
    }
};

}  // namespace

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

Distribution exact_live(const Rules &rules, std::int64_t state_cap, double tolerance, unsigned threads) {
    Distribution d;
    std::int32_t start;
    std::vector<RunPoint> points;
    std::vector<std::int32_t> win_to, loss_to, maximum_stop;
    std::vector<Terminal> terminals;
    std::vector<std::int32_t> closed_terminal;
    {
        Graph g(rules, state_cap);
        try {
            start = g.reach(start_point(rules));
            g.build(start);
        } catch (const std::length_error &) {
            d.capped = true;
            d.states = static_cast<std::int64_t>(g.points.size());
            return d;
        }
        // Number the states level by level, (peak, cumulative loss) ascending:
        // a bet's result stays in its level or moves to a later one, so most
        // edges are short and a level's states sit together in memory.
        const std::size_t n = g.points.size();
        std::vector<std::int32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const RunPoint &x = g.points[static_cast<std::size_t>(a)];
            const RunPoint &y = g.points[static_cast<std::size_t>(b)];
            if (x.last_peak != y.last_peak) return x.last_peak < y.last_peak;
            if (x.cumulative_net_loss != y.cumulative_net_loss) return x.cumulative_net_loss < y.cumulative_net_loss;
            return a < b;
        });
        std::vector<std::int32_t> renumber(n);
        for (std::size_t k = 0; k < n; ++k) {
            renumber[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
        }
        auto moved = [&](std::int32_t to) { return to >= 0 ? renumber[static_cast<std::size_t>(to)] : to; };
        points.resize(n);
        win_to.resize(n);
        loss_to.resize(n);
        maximum_stop.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            auto old = static_cast<std::size_t>(order[k]);
            points[k] = g.points[old];
            maximum_stop[k] = g.maximum_stop[old];
            win_to[k] = maximum_stop[k] >= 0 ? 0 : moved(g.win_to[old]);
            loss_to[k] = maximum_stop[k] >= 0 ? 0 : moved(g.loss_to[old]);
        }
        start = moved(start);
        // Where each state stops once the table has closed.
        closed_terminal.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            closed_terminal[k] = g.terminal(Reason::TableClosed, points[k].balance);
        }
        terminals = g.terminals;
    }
    const std::size_t n = points.size();
    const std::size_t nt = terminals.size();
    d.states = static_cast<std::int64_t>(n);
    {
        std::unordered_map<std::pair<double, double>, int, LevelHash> levels;
        for (const RunPoint &p : points) {
            levels.emplace(std::make_pair(p.last_peak, p.cumulative_net_loss), 0);
        }
        d.levels = static_cast<std::int64_t>(levels.size());
    }

    std::vector<Sum> terminal_mass(nt);
    std::vector<double> spin_mass;  // stopped mass by spins played

    if (start < 0) {
        terminal_mass[static_cast<std::size_t>(-1 - start)].add(1.0);
        spin_mass.push_back(1.0);
    } else {
        // Incoming edges of every state and every terminal, so each spin is a
        // gather that splits over threads without two writing one slot.
        std::vector<std::int64_t> in_start(n + 1, 0), term_start(nt + 1, 0);
        auto count = [&](std::int32_t to) {
            if (to >= 0) {
                ++in_start[static_cast<std::size_t>(to) + 1];
            } else {
                ++term_start[static_cast<std::size_t>(-1 - to) + 1];
            }
        };
        for (std::size_t k = 0; k < n; ++k) {
            if (maximum_stop[k] < 0) {
                count(win_to[k]);
                count(loss_to[k]);
            }
        }
        std::partial_sum(in_start.begin(), in_start.end(), in_start.begin());
        std::partial_sum(term_start.begin(), term_start.end(), term_start.begin());
        // An edge is its source state times two, plus one for a loss.
        std::vector<std::int32_t> in_edge(static_cast<std::size_t>(in_start[n]));
        std::vector<std::int32_t> term_edge(static_cast<std::size_t>(term_start[nt]));
        {
            std::vector<std::int64_t> fill_in(in_start.begin(), in_start.end() - 1);
            std::vector<std::int64_t> fill_term(term_start.begin(), term_start.end() - 1);
            auto place = [&](std::int32_t to, std::int32_t edge) {
                if (to >= 0) {
                    in_edge[static_cast<std::size_t>(fill_in[static_cast<std::size_t>(to)]++)] = edge;
                } else {
                    auto k = static_cast<std::size_t>(-1 - to);
                    term_edge[static_cast<std::size_t>(fill_term[k]++)] = edge;
                }
            };
            for (std::size_t k = 0; k < n; ++k) {
                if (maximum_stop[k] < 0) {
                    place(win_to[k], static_cast<std::int32_t>(2 * k));
                    place(loss_to[k], static_cast<std::int32_t>(2 * k + 1));
                }
            }
        }
        const double weight[2] = {kWinProbability, kLossProbability};

        std::vector<double> a(n, 0.0), b(n, 0.0);
        std::vector<Sum> maximum_mass(n);  // mass stopped at the table's maximum, by state
        a[static_cast<std::size_t>(start)] = 1.0;
        double *cur = a.data(), *next = b.data();

        unsigned workers = threads == 0 ? default_threads() : threads;
        // A spin of a small graph is quicker than waking another thread.
        workers = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, n / 16384 + 1)));
        struct Part {
            std::size_t lo, hi, tlo, thi;
            double live, stopped_now, stopped_next, dropped;
            std::int64_t active;
        };
        std::vector<Part> parts(workers);
        for (unsigned w = 0; w < workers; ++w) {
            parts[w].lo = n * w / workers;
            parts[w].hi = n * (w + 1) / workers;
            parts[w].tlo = nt * w / workers;
            parts[w].thi = nt * (w + 1) / workers;
            parts[w].dropped = 0;
        }
        std::int64_t t = 0;
        double live = 1.0;
        bool go_on = t < rules.table_spins && live > tolerance;
        SpinBarrier barrier(workers);

        auto work = [&](unsigned w) {
            Part &part = parts[w];
            while (go_on) {
                double live_part = 0, now = 0, later = 0, dropped_part = 0;
                std::int64_t active = 0;
                for (std::size_t j = part.lo; j < part.hi; ++j) {
                    double m = 0;
                    for (std::int64_t e = in_start[j]; e < in_start[j + 1]; ++e) {
                        std::int32_t edge = in_edge[static_cast<std::size_t>(e)];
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
                    if (cur[j] != 0.0) {
                        ++active;
                        if (maximum_stop[j] >= 0) {
                            maximum_mass[j].add(cur[j]);
                            now += cur[j];
                        }
                    }
                }
                for (std::size_t k = part.tlo; k < part.thi; ++k) {
                    double m = 0;
                    for (std::int64_t e = term_start[k]; e < term_start[k + 1]; ++e) {
                        std::int32_t edge = term_edge[static_cast<std::size_t>(e)];
                        m += cur[edge >> 1] * weight[edge & 1];
                    }
                    if (m != 0.0) {
                        terminal_mass[k].add(m);
                        later += m;
                    }
                }
                part.live = live_part;
                part.dropped += dropped_part;
                part.stopped_now = now;
                part.stopped_next = later;
                part.active = active;
                barrier.wait();
                if (w == 0) {
                    double l = 0, s_now = 0, s_next = 0;
                    for (const Part &q : parts) {
                        l += q.live;
                        s_now += q.stopped_now;
                        s_next += q.stopped_next;
                        d.state_spins += q.active;
                    }
                    if (spin_mass.size() < static_cast<std::size_t>(t) + 2) {
                        spin_mass.resize(static_cast<std::size_t>(t) + 2, 0.0);
                    }
                    spin_mass[static_cast<std::size_t>(t)] += s_now;
                    spin_mass[static_cast<std::size_t>(t) + 1] += s_next;
                    std::swap(cur, next);
                    live = l;
                    ++t;
                    go_on = t < rules.table_spins && live > tolerance && live > 0;
                }
                barrier.wait();
            }
        };
        run_parallel(workers, work);
        d.spins_propagated = t;
        if (live > 0 && t >= rules.table_spins) {
            // The table has closed: every run still going stops before its next bet.
            for (std::size_t j = 0; j < n; ++j) {
                if (cur[j] != 0.0) {
                    terminal_mass[static_cast<std::size_t>(closed_terminal[j])].add(cur[j]);
                    if (spin_mass.size() < static_cast<std::size_t>(t) + 1) {
                        spin_mass.resize(static_cast<std::size_t>(t) + 1, 0.0);
                    }
                    spin_mass[static_cast<std::size_t>(t)] += cur[j];
                }
            }
            live = 0;
        }
        d.error_bound = live;
        for (const Part &q : parts) {
            d.error_bound += q.dropped;
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (maximum_stop[j] >= 0) {
                terminal_mass[static_cast<std::size_t>(maximum_stop[j])].add(maximum_mass[j].value());
            }
        }
    }

    Sum stopped, balance_sum;
    Sum outcome_sums[static_cast<int>(Outcome::Count)], reason_sums[static_cast<int>(Reason::Count)];
    for (std::size_t k = 0; k < nt; ++k) {
        double m = terminal_mass[k].value();
        const Terminal &term = terminals[k];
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
    Sum spins_sum, cumulative;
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
