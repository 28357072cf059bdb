#include "live_chain.hpp"

#include <algorithm>
#include <numeric>
#include <cstring>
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

}  // namespace

std::size_t PointHash::operator()(const RunPoint &p) const {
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

namespace {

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

    // Gives back the table's memory once no more lookups are needed.
    void release() {
        std::vector<std::uint64_t>().swap(slots_);
        std::vector<std::uint64_t>().swap(hashes_);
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

}  // namespace

// Builds the chain; false when it has more states than the cap.
bool build_chain(const Rules &rules, std::int64_t cap, Chain &c, std::int64_t &reached, bool keep_points) {
    Graph g(rules, cap);
    try {
        c.start = g.reach(start_point(rules));
        g.build();
    } catch (const std::length_error &) {
        reached = static_cast<std::int64_t>(g.points.size());
        return false;
    }
    // What only finding the states needed goes before the chain is laid out,
    // so the two are never held at once.
    c.stop_states = g.stop_points.size();
    g.index.release();
    g.stop_index.release();
    std::vector<RunPoint>().swap(g.stop_points);
    std::vector<double>().swap(g.stakes);

    // Level by level, peak ascending: a bet's result keeps the peak or raises
    // it, so the levels can be solved one after another. Within a level the
    // cumulative loss only grows until the balance comes back exactly to the
    // peak, so ordering by it (then by discovery) points most edges forward.
    const std::size_t n = g.points.size();
    std::vector<std::int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        const RunPoint &x = g.points[static_cast<std::size_t>(a)], &y = g.points[static_cast<std::size_t>(b)];
        if (x.last_peak != y.last_peak) return x.last_peak < y.last_peak;
        if (x.cumulative_net_loss != y.cumulative_net_loss) return x.cumulative_net_loss < y.cumulative_net_loss;
        return a < b;
    });
    std::vector<std::int32_t> renumber(n);
    for (std::size_t k = 0; k < n; ++k) {
        renumber[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
    }
    auto moved = [&](std::int32_t to) { return to >= 0 ? renumber[static_cast<std::size_t>(to)] : to; };
    c.n = n;
    c.win_to.resize(n);
    c.loss_to.resize(n);
    c.maximum_stop.resize(n);
    c.closed_terminal.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        auto old = static_cast<std::size_t>(order[k]);
        c.maximum_stop[k] = g.maximum_stop[old];
        c.win_to[k] = c.maximum_stop[k] >= 0 ? 0 : moved(g.win_to[old]);
        c.loss_to[k] = c.maximum_stop[k] >= 0 ? 0 : moved(g.loss_to[old]);
        c.closed_terminal[k] = g.terminal(Reason::TableClosed, g.points[old].balance);
        if (k == 0 || g.points[static_cast<std::size_t>(order[k - 1])].last_peak < g.points[old].last_peak) {
            c.level_start.push_back(k);
        }
    }
    c.level_start.push_back(n);
    c.start = moved(c.start);
    std::vector<std::int32_t>().swap(g.win_to);
    std::vector<std::int32_t>().swap(g.loss_to);
    std::vector<std::int32_t>().swap(g.maximum_stop);
    std::vector<std::int32_t>().swap(renumber);
    if (keep_points) {
        c.points.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            c.points[k] = g.points[static_cast<std::size_t>(order[k])];
        }
    }
    c.terminals = g.terminals;
    return true;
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


}  // namespace velmora::odds
