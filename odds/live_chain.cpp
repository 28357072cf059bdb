#include "live_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <new>
#include <unordered_map>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// Mixes every bit into the low ones, which pick a slot: the amounts' low
// mantissa bits are mostly zero.
std::uint64_t scramble(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

std::size_t PointHash::operator()(const RunPoint &p) const {
    std::uint64_t h = bits(p.balance);
    h = mix(h, bits(p.last_peak));
    h = mix(h, bits(p.cumulative_net_loss));
    h = mix(h, bits(p.current_batch_base));
    h = mix(h, (static_cast<std::uint64_t>(p.batch_wins) << 32) ^ static_cast<std::uint64_t>(p.batch_losses));
    return static_cast<std::size_t>(scramble(h));
}

namespace {

void prefetch(const void *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Zeroed memory for a large table that is read at random: on Linux fresh
// pages (already zero) in huge pages where the system gives them on request,
// so that most lookups do not also miss the address translation cache.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t bytes) {
#if defined(__linux__)
        if (bytes >= kHugePage) {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
#if defined(MADV_HUGEPAGE)
                madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused, it only costs speed
#endif
                data_ = p;
                mapped_ = bytes;
                return;
            }
        }
#endif
        data_ = std::calloc(bytes, 1);
        if (data_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;
    LargeBuffer(LargeBuffer &&o) noexcept { swap(o); }
    LargeBuffer &operator=(LargeBuffer &&o) noexcept {
        LargeBuffer(std::move(o)).swap(*this);
        return *this;
    }
    ~LargeBuffer() {
#if defined(__linux__)
        if (mapped_ > 0) {
            munmap(data_, mapped_);
            return;
        }
#endif
        std::free(data_);
    }

    void *data() const { return data_; }

private:
#if defined(__linux__)
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;
#endif
    void swap(LargeBuffer &o) noexcept {
        std::swap(data_, o.data_);
        std::swap(mapped_, o.mapped_);
    }
    void *data_ = nullptr;
    std::size_t mapped_ = 0;  // bytes mapped, 0 where allocated
};


// Open addressing with linear probing, for the build's three lookups: whole
// points to their state, amounts to their number, packed keys to what they
// are. A slot holds a code (never 0, so zeroed memory is an empty table) and
// a value; `Home()(code)` is where a code's probes start; the table grows
// once more than kFullQuarters quarters of it are used. Equal codes may be
// different entries where a code is a hash: `same(value)` tells.
template <class Home, unsigned kFullQuarters>
class OpenTable {
public:
    explicit OpenTable(std::size_t count = 1024) { resize(count); }

    // The slot holding `code` with same(value), or the empty one where it would go.
    template <class Same>
    std::size_t slot_of(std::uint64_t code, Same same) const {
        for (std::size_t i = Home()(code) & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.code == 0 || (s.code == code && same(s.value))) {
                return i;
            }
        }
    }
    std::size_t slot_of(std::uint64_t code) const {
        return slot_of(code, [](std::int32_t) { return true; });
    }
    bool holds(std::size_t slot) const { return slots_[slot].code != 0; }
    std::int32_t value(std::size_t slot) const { return slots_[slot].value; }
    void touch(std::uint64_t code) const { prefetch(&slots_[Home()(code) & mask_]); }

    // Fills the empty `slot` (from slot_of).
    void insert(std::size_t slot, std::uint64_t code, std::int32_t value) {
        slots_[slot] = {code, value};
        if (4 * ++used_ > kFullQuarters * (mask_ + 1)) {
            LargeBuffer old = std::move(memory_);
            const Slot *from = slots_;
            const std::size_t count = mask_ + 1;
            resize(2 * count);
            for (std::size_t k = 0; k < count; ++k) {
                if (from[k].code != 0) {
                    slots_[slot_of(from[k].code, [](std::int32_t) { return false; })] = from[k];
                }
            }
        }
    }

    // Gives back the table's memory once no more lookups are needed.
    void release() {
        memory_ = LargeBuffer();
        slots_ = nullptr;
        mask_ = 0;
        used_ = 0;
    }

private:
    struct Slot {
        std::uint64_t code;
        std::int32_t value;
    };

    void resize(std::size_t count) {
        memory_ = LargeBuffer(count * sizeof(Slot));
        slots_ = static_cast<Slot *>(memory_.data());
        mask_ = count - 1;
    }

    LargeBuffer memory_;
    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

// A hash as a code: its top bit set, so that it is never 0; its low bits,
// already mixed, pick the slot. Hashed tables grow at half full: a hit also
// compares the entry itself.
struct HashHome {
    std::size_t operator()(std::uint64_t code) const { return static_cast<std::size_t>(code); }
};
inline std::uint64_t hash_code(std::uint64_t hash) { return hash | (std::uint64_t{1} << 63); }
using HashTable = OpenTable<HashHome, 2>;

// The states' (or the stops') whole points to their numbers: the chain by
// whole points is built from hundreds of thousands of lookups, most of them
// hits.
class PointTable {
public:
    explicit PointTable(const std::vector<RunPoint> &points) : points_(points) {}

    // The number of `p`, or -1 with `hash` set for insert().
    std::int32_t find(const RunPoint &p, std::uint64_t &hash) const {
        hash = hash_code(PointHash()(p));
        const std::size_t slot = table_.slot_of(
            hash, [&](std::int32_t id) { return points_[static_cast<std::size_t>(id)] == p; });
        return table_.holds(slot) ? table_.value(slot) : -1;
    }

    // Records that points[id] (just appended) has this hash.
    void insert(std::int32_t id, std::uint64_t hash) {
        table_.insert(table_.slot_of(hash, [](std::int32_t) { return false; }), hash, id);
    }

    void release() { table_.release(); }

private:
    const std::vector<RunPoint> &points_;
    HashTable table_;
};

// Where a run stops, numbered as first reached: one terminal per reason and
// balance (bit for bit).
class TerminalIndex {
public:
    explicit TerminalIndex(std::vector<Terminal> &terminals) : terminals_(terminals) {}

    std::int32_t of(Reason reason, double balance) {
        auto &map = index_[static_cast<int>(reason)];
        auto found = map.find(bits(balance));
        if (found != map.end()) {
            return found->second;
        }
        auto id = static_cast<std::int32_t>(terminals_.size());
        terminals_.push_back({reason, balance});
        map.emplace(bits(balance), id);
        return id;
    }

private:
    std::vector<Terminal> &terminals_;
    std::unordered_map<std::uint64_t, std::int32_t> index_[static_cast<int>(Reason::Count)];
};

// A growing array in fixed chunks: growing never copies, and the memory
// touched is what is used (a vector that doubles touches up to four times it).
template <class T>
class Chunked {
public:
    void push_back(const T &x) {
        if ((size_ & kMask) == 0) {
            chunks_.emplace_back(new T[kChunk]);
        }
        chunks_.back()[size_ & kMask] = x;
        ++size_;
    }
    T &operator[](std::size_t i) { return chunks_[i >> kShift][i & kMask]; }
    const T &operator[](std::size_t i) const { return chunks_[i >> kShift][i & kMask]; }
    std::size_t size() const { return size_; }
    void release() {
        std::vector<std::unique_ptr<T[]>>().swap(chunks_);
        size_ = 0;
    }

private:
    static constexpr int kShift = 16;
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;
    static constexpr std::size_t kMask = kChunk - 1;
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

// What finding the states leaves for laying out the chain, in the order the
// states were found.
struct Found {
    Chunked<std::int32_t> win_to, loss_to;  // >= 0: a state; < 0: terminal -1 - code
    Chunked<std::int32_t> maximum_stop;     // terminal of a stake above the maximum, or -1
    std::vector<Terminal> terminals;
    std::int32_t start = 0;
    std::size_t stop_states = 0;

    std::size_t size() const { return maximum_stop.size(); }

    void add_state(std::int32_t maximum) {
        win_to.push_back(0);
        loss_to.push_back(0);
        maximum_stop.push_back(maximum);
    }
};

// Numbers the found states for the solvers. `order` lists them by (peak,
// loss, discovery); `closed(old)` is the terminal of state `old` when the
// table closes (asked in the new order, so terminals are numbered as
// before), `peak(old)` its peak and `point(old)` its point.
template <class Peak, class Closed, class Point, class Touch>
void lay_out(Found &f, const std::vector<std::int32_t> &order, Chain &c, bool keep_points, Peak peak, Closed closed,
             Point point, Touch touch) {
    const std::size_t n = f.size();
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
    // Gathered in the new order, then renumbered: each pass reads at random,
    // so what it reads is fetched a few states ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) {
            auto ahead = static_cast<std::size_t>(order[k + kAhead]);
            prefetch(&f.maximum_stop[ahead]);
            prefetch(&f.win_to[ahead]);
            prefetch(&f.loss_to[ahead]);
            touch(ahead);
        }
        auto old = static_cast<std::size_t>(order[k]);
        c.maximum_stop[k] = f.maximum_stop[old];
        c.win_to[k] = c.maximum_stop[k] >= 0 ? 0 : f.win_to[old];
        c.loss_to[k] = c.maximum_stop[k] >= 0 ? 0 : f.loss_to[old];
        c.closed_terminal[k] = closed(old);
        if (k == 0 || peak(static_cast<std::size_t>(order[k - 1])) < peak(old)) {
            c.level_start.push_back(k);
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) {
            for (std::int32_t to : {c.win_to[k + kAhead], c.loss_to[k + kAhead]}) {
                if (to >= 0) {
                    prefetch(&renumber[static_cast<std::size_t>(to)]);
                }
            }
        }
        c.win_to[k] = moved(c.win_to[k]);
        c.loss_to[k] = moved(c.loss_to[k]);
    }
    c.level_start.push_back(n);
    c.start = moved(f.start);
    c.stop_states = f.stop_states;
    f.win_to.release();
    f.loss_to.release();
    f.maximum_stop.release();
    std::vector<std::int32_t>().swap(renumber);
    if (keep_points) {
        c.points.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            c.points[k] = point(static_cast<std::size_t>(order[k]));
        }
    }
    c.terminals.swap(f.terminals);
}

// What a point the run reaches before a bet is, for both builds once their
// lookup has not found it: a stop that holds whatever the spin count
// (`stop(reason)`), or a new state (`add(stake, at_maximum)`), which may still
// stop at the table's maximum or when the table closes. The table is open,
// as it is until its budget: the budget is applied while propagating.
// `states` found so far, at most `cap`.
template <class Stop, class Add>
std::int32_t reach_new(const RunSetup &setup, const RunPoint &p, std::size_t states, std::int64_t cap, Stop stop,
                       Add add) {
    const PreBet b = pre_bet(setup, p, (std::numeric_limits<std::int64_t>::min)());
    if (b.stops && b.reason != Reason::TableMaximum) {
        return stop(b.reason);
    }
    if (static_cast<std::int64_t>(states) >= cap) {
        throw std::length_error("state cap");
    }
    return add(b.stake, b.stops);
}

// The build for any point: states looked up by their whole point. Slower,
// and the reference the packed build is checked against.
struct Graph {
    const RunSetup &setup;
    std::int64_t cap;
    Found found;
    TerminalIndex terminal{found.terminals};
    std::vector<RunPoint> points;
    PointTable index{points};
    std::vector<double> stakes;
    // The distinct points at which a run stops, counted as states too.
    std::vector<RunPoint> stop_points;
    PointTable stop_index{stop_points};

    explicit Graph(const RunSetup &r, std::int64_t c) : setup(r), cap(c) {}

    void count_stop(const RunPoint &p) {
        std::uint64_t hash;
        if (stop_index.find(p, hash) < 0) {
            stop_points.push_back(p);
            stop_index.insert(static_cast<std::int32_t>(stop_points.size() - 1), hash);
        }
    }

    // A point the run reaches before a bet: a stop that holds whatever the
    // spin count, or a state (which may still stop at the table's maximum or
    // when the table closes).
    std::int32_t reach(const RunPoint &p) {
        std::uint64_t hash;
        std::int32_t at = index.find(p, hash);
        if (at >= 0) {
            return at;
        }
        return reach_new(
            setup, p, points.size(), cap,
            [&](Reason reason) {
                count_stop(p);
                return -1 - terminal.of(reason, p.balance);
            },
            [&](double stake, bool at_maximum) {
                auto id = static_cast<std::int32_t>(points.size());
                points.push_back(p);
                index.insert(id, hash);
                stakes.push_back(stake);
                found.add_state(at_maximum ? terminal.of(Reason::TableMaximum, p.balance) : -1);
                return id;
            });
    }

    std::int32_t after(const Settled &s) {
        if (s.stops) {
            count_stop(s.point);
            return -1 - terminal.of(s.reason, s.point.balance);
        }
        return reach(s.point);
    }

    // States are numbered as they are found, so the ones still to expand are
    // those after the last one expanded.
    void build() {
        found.start = reach(start_point(setup));
        for (std::size_t id = 0; id < points.size(); ++id) {
            if (found.maximum_stop[id] >= 0) {
                continue;
            }
            RunPoint p = points[id];
            double stake = stakes[id];
            std::int32_t w = after(settle(setup, p, stake, true));
            std::int32_t l = after(settle(setup, p, stake, false));
            found.win_to[id] = w;
            found.loss_to[id] = l;
        }
    }

    void lay_out_into(Chain &c, bool keep_points) {
        found.stop_states = stop_points.size();
        index.release();
        stop_index.release();
        std::vector<RunPoint>().swap(stop_points);
        std::vector<double>().swap(stakes);
        std::vector<std::int32_t> order(points.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const RunPoint &x = points[static_cast<std::size_t>(a)], &y = points[static_cast<std::size_t>(b)];
            if (x.last_peak != y.last_peak) return x.last_peak < y.last_peak;
            if (x.cumulative_net_loss != y.cumulative_net_loss) return x.cumulative_net_loss < y.cumulative_net_loss;
            return a < b;
        });
        lay_out(
            found, order, c, keep_points, [&](std::size_t k) { return points[k].last_peak; },
            [&](std::size_t k) { return terminal.of(Reason::TableClosed, points[k].balance); },
            [&](std::size_t k) { return points[k]; }, [&](std::size_t k) { prefetch(&points[k]); });
    }
};

// Raised where a point does not fit the packed build's keys (a negative
// zero, a NaN, more distinct amounts or longer batches than its fields
// hold): the build by whole points then starts over.
struct Unfit {};

// Dense numbers for exact tuples of doubles, in the order first seen. A
// negative zero and NaN are refused (Unfit): the one equals the other zero
// but has other bits, the other equals nothing; the build by whole points
// handles both as the run's comparisons do.
template <std::size_t N>
class AmountIndex {
public:
    using Tuple = std::array<double, N>;

    std::uint32_t id(const Tuple &x) {
        for (double v : x) {
            if (v != v || (v == 0 && std::signbit(v))) {
                throw Unfit{};
            }
        }
        const std::uint64_t code = hash_code(hash(x));
        const std::size_t slot =
            table_.slot_of(code, [&](std::int32_t id) { return values_[static_cast<std::size_t>(id)] == x; });
        if (table_.holds(slot)) {
            return static_cast<std::uint32_t>(table_.value(slot));
        }
        auto id = static_cast<std::uint32_t>(values_.size());
        values_.push_back(x);
        table_.insert(slot, code, static_cast<std::int32_t>(id));
        return id;
    }

    const Tuple &operator[](std::size_t id) const { return values_[id]; }
    std::size_t size() const { return values_.size(); }

private:
    static std::uint64_t hash(const Tuple &x) {
        std::uint64_t h = 0;
        for (double v : x) {
            h = mix(h, bits(v));
        }
        return scramble(h);
    }

    std::vector<Tuple> values_;
    HashTable table_{64};
};

// Packed keys to what a point is: a state's number (>= 0) or, for a point
// where the run stops, its terminal (-1 - code), the key in the slot, so a
// lookup costs one memory access. No key is all ones (the fields leave room),
// so a slot holds its key's complement; grows at three quarters full.
struct KeyHome {
    std::size_t operator()(std::uint64_t code) const { return static_cast<std::size_t>(scramble(~code)); }
};
using KeyTable = OpenTable<KeyHome, 3>;


// The build for the points nearly every setting reaches: a point is packed
// into 64 bits as (peak, loss, base) numbered, the balance numbered, and the
// batch's wins and losses, so that looking a point up compares one word and
// a state keeps 8 bytes instead of its 40-byte point. The states are
// expanded a block at a time: every successor is settled and its slot
// fetched first, then all are looked up in the order the build by whole
// points takes, so the numbering is the same.
class PackedGraph {
public:
    PackedGraph(const RunSetup &r, std::int64_t c) : rules_(r), cap_(c) {
        // A batch's wins and its losses are each below its length.
        while (counter_bits_ < 31 && (std::int64_t{1} << counter_bits_) < rules_.batches) {
            ++counter_bits_;
        }
        if (counter_bits_ > 8) {
            throw Unfit{};
        }
        balance_bits_ = (64 - 2 * counter_bits_) / 2;
        group_bits_ = 64 - 2 * counter_bits_ - balance_bits_;
    }

    void build() {
        std::uint64_t key = 0;
        std::uint32_t balance = 0, group = 0;
        const RunPoint start = start_point(rules_);
        pack(start, key, balance, group);
        found_.start = reach(start, key, balance, group);
        std::vector<Successor> next;
        for (std::size_t first = 0; first < keys_.size();) {
            const std::size_t end = (std::min)(keys_.size(), first + kBlock);
            next.clear();
            for (std::size_t id = first; id < end; ++id) {
                if (found_.maximum_stop[id] < 0) {
                    expand(id, next);
                }
            }
            std::size_t k = 0;
            for (std::size_t id = first; id < end; ++id) {
                if (found_.maximum_stop[id] >= 0) {
                    continue;
                }
                found_.win_to[id] = follow(next[k++]);
                found_.loss_to[id] = follow(next[k++]);
            }
            first = end;
        }
    }

    void lay_out_into(Chain &c, bool keep_points) {
        table_.release();
        // Levels by peak, and within one by loss: rank the few (peak, loss,
        // base) triples, then sort the states by rank, stably.
        std::vector<std::uint32_t> by_value(groups_.size());
        std::iota(by_value.begin(), by_value.end(), 0u);
        std::sort(by_value.begin(), by_value.end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto &x = groups_[a], &y = groups_[b];
            if (x[0] != y[0]) return x[0] < y[0];
            return x[1] < y[1];
        });
        std::vector<std::uint32_t> rank(groups_.size());
        std::uint32_t r = 0;
        for (std::size_t k = 0; k < by_value.size(); ++k) {
            const auto &x = groups_[by_value[k]];
            if (k > 0) {
                const auto &y = groups_[by_value[k - 1]];
                r += (x[0] != y[0] || x[1] != y[1]) ? 1u : 0u;
            }
            rank[by_value[k]] = r;
        }
        std::vector<std::int32_t> order(keys_.size());
        {
            std::vector<std::size_t> place(static_cast<std::size_t>(r) + 2, 0);
            for (std::size_t id = 0; id < keys_.size(); ++id) {
                ++place[rank[group_of(keys_[id])] + 1];
            }
            std::partial_sum(place.begin(), place.end(), place.begin());
            for (std::size_t id = 0; id < keys_.size(); ++id) {
                order[place[rank[group_of(keys_[id])]]++] = static_cast<std::int32_t>(id);
            }
        }
        std::vector<std::int32_t> closed(balances_.size(), -1);
        lay_out(
            found_, order, c, keep_points, [&](std::size_t id) { return groups_[group_of(keys_[id])][0]; },
            [&](std::size_t id) {
                std::int32_t &t = closed[balance_of(keys_[id])];
                if (t < 0) {
                    t = new_terminal(Reason::TableClosed, balances_[balance_of(keys_[id])][0]);
                }
                return t;
            },
            [&](std::size_t id) { return point_of(keys_[id]); }, [&](std::size_t id) { prefetch(&keys_[id]); });
    }

    std::size_t states() const { return keys_.size(); }

private:
    static constexpr std::size_t kBlock = 64;

    struct Successor {
        Settled settled;
        std::uint64_t key = 0;
        std::uint32_t balance = 0, group = 0;
        std::exception_ptr failed;
    };

    std::uint32_t group_of(std::uint64_t key) const {
        return static_cast<std::uint32_t>(key >> (balance_bits_ + 2 * counter_bits_));
    }
    std::uint32_t balance_of(std::uint64_t key) const {
        return static_cast<std::uint32_t>((key >> (2 * counter_bits_)) & ((std::uint64_t{1} << balance_bits_) - 1));
    }

    RunPoint point_of(std::uint64_t key) const {
        const std::uint64_t counter_mask = (std::uint64_t{1} << counter_bits_) - 1;
        const auto &g = groups_[group_of(key)];
        RunPoint p;
        p.balance = balances_[balance_of(key)][0];
        p.last_peak = g[0];
        p.cumulative_net_loss = g[1];
        p.current_batch_base = g[2];
        p.batch_wins = static_cast<std::int32_t>((key >> counter_bits_) & counter_mask);
        p.batch_losses = static_cast<std::int32_t>(key & counter_mask);
        return p;
    }

    // The key of `p`; `parent_group` is a group the point likely shares (its
    // parent's). (Not `near`: <windows.h> defines that away.)
    void pack(const RunPoint &p, std::uint64_t &key, std::uint32_t &balance, std::uint32_t &group,
              const std::array<double, 3> *parent_group = nullptr) {
        const std::array<double, 3> triple{p.last_peak, p.cumulative_net_loss, p.current_batch_base};
        if (parent_group != nullptr && bits(triple[0]) == bits((*parent_group)[0]) &&
            bits(triple[1]) == bits((*parent_group)[1]) && bits(triple[2]) == bits((*parent_group)[2])) {
            // group already set to the parent's
        } else {
            group = groups_.id(triple);
        }
        balance = balances_.id({p.balance});
        const std::int64_t counters = std::int64_t{1} << counter_bits_;
        if (p.batch_wins < 0 || p.batch_losses < 0 || p.batch_wins >= counters || p.batch_losses >= counters ||
            group + 1 >= (std::uint64_t{1} << group_bits_) || balance >= (std::uint64_t{1} << balance_bits_)) {
            throw Unfit{};
        }
        key = (static_cast<std::uint64_t>(group) << (balance_bits_ + 2 * counter_bits_)) |
              (static_cast<std::uint64_t>(balance) << (2 * counter_bits_)) |
              (static_cast<std::uint64_t>(p.batch_wins) << counter_bits_) | static_cast<std::uint64_t>(p.batch_losses);
    }

    // Both results of state `id`'s bet, settled and their slots fetched; a
    // rule that raises does so when the lookups come to it, in order.
    void expand(std::size_t id, std::vector<Successor> &next) {
        const RunPoint p = point_of(keys_[id]);
        const std::uint32_t parent = group_of(keys_[id]);
        for (bool hit : {true, false}) {
            next.emplace_back();
            Successor &s = next.back();
            try {
                s.settled = settle(rules_, p, stakes_[parent], hit);
                s.group = parent;
                pack(s.settled.point, s.key, s.balance, s.group, &groups_[parent]);
                table_.touch(~s.key);
            } catch (const Unfit &) {
                throw;
            } catch (...) {
                s.failed = std::current_exception();
            }
        }
    }

    std::int32_t follow(const Successor &s) {
        if (s.failed) {
            std::rethrow_exception(s.failed);
        }
        if (s.settled.stops) {
            std::size_t slot = table_.slot_of(~s.key);
            if (table_.holds(slot)) {
                return table_.value(slot);
            }
            return stop(slot, s.key, s.settled.reason, s.balance);
        }
        return reach(s.settled.point, s.key, s.balance, s.group);
    }

    std::int32_t stop(std::size_t slot, std::uint64_t key, Reason reason, std::uint32_t balance) {
        std::int32_t to = -1 - terminal(reason, balance);
        ++found_.stop_states;
        table_.insert(slot, ~key, to);
        return to;
    }

    std::int32_t reach(const RunPoint &p, std::uint64_t key, std::uint32_t balance, std::uint32_t group) {
        std::size_t slot = table_.slot_of(~key);
        if (table_.holds(slot)) {
            return table_.value(slot);
        }
        return reach_new(
            rules_, p, keys_.size(), cap_, [&](Reason reason) { return stop(slot, key, reason, balance); },
            [&](double stake, bool at_maximum) {
                auto id = static_cast<std::int32_t>(keys_.size());
                keys_.push_back(key);
                // The stake depends on the base alone.
                if (stakes_.size() <= group) {
                    stakes_.resize(static_cast<std::size_t>(group) + 1);
                }
                stakes_[group] = stake;
                found_.add_state(at_maximum ? terminal(Reason::TableMaximum, balance) : -1);
                table_.insert(slot, ~key, id);
                return id;
            });
    }

    std::int32_t terminal(Reason reason, std::uint32_t balance) {
        auto &ids = terminal_ids_[static_cast<int>(reason)];
        if (ids.size() <= balance) {
            ids.resize((std::max)(static_cast<std::size_t>(balance) + 1, 2 * ids.size()), -1);
        }
        if (ids[balance] < 0) {
            ids[balance] = new_terminal(reason, balances_[balance][0]);
        }
        return ids[balance];
    }

    std::int32_t new_terminal(Reason reason, double balance) {
        found_.terminals.push_back({reason, balance});
        return static_cast<std::int32_t>(found_.terminals.size() - 1);
    }

    const RunSetup &rules_;
    std::int64_t cap_;
    int counter_bits_ = 1, balance_bits_ = 0, group_bits_ = 0;
    AmountIndex<1> balances_;
    AmountIndex<3> groups_;    // (peak, loss, base)
    std::vector<double> stakes_;  // by group
    Chunked<std::uint64_t> keys_;  // by state
    KeyTable table_;
    std::vector<std::int32_t> terminal_ids_[static_cast<int>(Reason::Count)];  // by reason, then balance

public:
    Found found_;
};

}  // namespace

// Builds the chain; false when it has more states than the cap.
bool build_chain(const RunSetup &setup, std::int64_t cap, Chain &c, std::int64_t &reached, bool keep_points,
                 ChainBuild how) {
    if (how == ChainBuild::Packed) {
        try {
            PackedGraph g(setup, cap);
            try {
                g.build();
            } catch (const std::length_error &) {
                reached = static_cast<std::int64_t>(g.states());
                return false;
            }
            g.lay_out_into(c, keep_points);
            c.packed = true;
            return true;
        } catch (const Unfit &) {
            c = Chain();
        }
    }
    Graph g(setup, cap);
    try {
        g.build();
    } catch (const std::length_error &) {
        reached = static_cast<std::int64_t>(g.points.size());
        return false;
    }
    g.lay_out_into(c, keep_points);
    return true;
}

bool edges_go_forward(const Chain &c) {
    // The states are numbered level by level: an edge to a lower level is
    // one to a state before the level's first.
    for (std::size_t level = 0; level + 1 < c.level_start.size(); ++level) {
        const std::size_t lo = c.level_start[level], hi = c.level_start[level + 1];
        for (std::size_t j = lo; j < hi; ++j) {
            if (c.maximum_stop[j] >= 0) {
                continue;
            }
            for (std::int32_t to : {c.win_to[j], c.loss_to[j]}) {
                if (is_state(to) && static_cast<std::size_t>(to) < lo) {
                    return false;
                }
            }
        }
    }
    return true;
}

Edges edges_into(const Chain &c, bool into_states, std::uint32_t at_least) {
    const std::size_t n = c.n, sinks = into_states ? n : c.terminals.size();
    Edges out;
    out.start.assign(sinks + 1, 0);
    // The sink an edge into `to` belongs to, or none.
    auto sink_of = [&](std::int32_t to, std::size_t &k) {
        if (is_state(to) != into_states) {
            return false;
        }
        k = into_states ? static_cast<std::size_t>(to) : terminal_of(to);
        return true;
    };
    for (std::size_t j = 0; j < n; ++j) {
        for (std::int32_t to : {c.win_to[j], c.loss_to[j]}) {
            std::size_t k;
            if (c.maximum_stop[j] < 0 && sink_of(to, k)) {
                ++out.start[k + 1];
            }
        }
    }
    for (std::size_t k = 0; k < sinks; ++k) {
        out.start[k + 1] = (std::max)(out.start[k + 1], at_least);
    }
    std::partial_sum(out.start.begin(), out.start.end(), out.start.begin());
    out.edge.assign(out.start[sinks], static_cast<std::uint32_t>(2 * n));
    std::vector<std::uint32_t> fill(out.start.begin(), out.start.end() - 1);
    for (std::size_t j = 0; j < n; ++j) {
        const std::int32_t to[2] = {c.win_to[j], c.loss_to[j]};
        for (std::uint32_t r = 0; r < 2; ++r) {
            std::size_t k;
            if (c.maximum_stop[j] < 0 && sink_of(to[r], k)) {
                out.edge[fill[k]++] = static_cast<std::uint32_t>(2 * j) + r;
            }
        }
    }
    return out;
}

}  // namespace velmora::odds
