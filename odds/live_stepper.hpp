// The spin-by-spin stepper: the mass of every state after each result, read
// exactly as the table's spin count runs, with each stop at the spin it
// happens at. Each state gathers from its predecessors, so threads split the
// states and no two write one slot.
//
// Written over the probability type P (double; a wider type checks the
// doubles' rounding). Amounts stay doubles whatever P is.
//
// Every figure is the same for every number of threads: the states are cut
// into blocks of a fixed size, each block's sums are taken in state order, and
// the blocks' sums are merged in block order. Threads only decide who computes
// which blocks.
#pragma once

#include "live_chain.hpp"
#include "parallel.hpp"
#include "rules/kinds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace velmora::odds {

// P(win) whatever the kind: every even chance covers as many pockets.
template <class P> constexpr P kWin = rules::win_chance<P>();
template <class P> constexpr P kLoss = rules::loss_chance<P>();

// The unit roundoff of P: every rounding of a normal number moves it by at
// most this share of itself.
template <class P> constexpr double kUnitRoundoff = static_cast<double>(std::numeric_limits<P>::epsilon() / 2);

// Every gathered sum is within this many roundings of the exact sum of its
// exact products: two in each product (the weight's and its own), at most 31
// more in a plain sum of up to 32 products, and where more lead in, those
// sums of 32 added with compensation (3 more), a stop's pieces added with
// compensation (3 more), and second-order terms below 1 for any count of
// edges an index can hold.
constexpr double kGatherRoundings = 40;

// The sum of cur[source] * weight over edges [first, end). A state many
// states lead to (where a batch closes or the balance is back at its peak)
// or a stop gathers from hundreds or thousands: their sums of 32 are added
// with compensation, so the rounding does not grow with their number. (Sums
// of 8 made the bound 2.5 times smaller and the spin loop 1.5 times slower.)
constexpr std::uint32_t kPlainRun = 32;

// The most threads one level's loop uses by default.
constexpr unsigned kLevelThreads = 16;

template <class P>
P gather_many(const P *cur, const std::uint32_t *edges, std::uint32_t first, std::uint32_t end) {
    const P weight[2] = {kWin<P>, kLoss<P>};
    BasicSum<P> sum;
    for (std::uint32_t e = first; e < end;) {
        const std::uint32_t stop = (std::min)(end, e + kPlainRun);
        // Four running sums within a run (any order of a plain sum of 32
        // makes at most 31 roundings): one chain would wait on each
        // addition's latency at every edge.
        P part[4] = {0, 0, 0, 0};
        for (; e + 4 <= stop; e += 4) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                part[k] += cur[edges[e + k] >> 1] * weight[edges[e + k] & 1];
            }
        }
        for (; e < stop; ++e) {
            part[0] += cur[edges[e] >> 1] * weight[edges[e] & 1];
        }
        sum.add((part[0] + part[1]) + (part[2] + part[3]));
    }
    return sum.value();
}

template <class P>
inline P gather(const P *cur, const std::uint32_t *edges, std::uint32_t first, std::uint32_t end) {
    if (end - first > kPlainRun) {
        return gather_many(cur, edges, first, end);
    }
    const P weight[2] = {kWin<P>, kLoss<P>};
    P m = 0;
    for (std::uint32_t e = first; e < end; ++e) {
        m += cur[edges[e] >> 1] * weight[edges[e] & 1];
    }
    return m;
}

// Far below any figure's precision, and slow to compute with once
// subnormal: a mass below kNegligible is dropped, and counted in `dropped`.
// Done with arithmetic (times 1 or 0, both exact), not a conditional, which
// the compiler may turn into a jump: most states of an early spin hold 0 next
// to others that do not, and a jump there is mispredicted.
template <class P>
inline P kept_mass(P m, P &dropped) {
    const P keep = static_cast<P>(m >= P(kNegligible));
    const P kept = m * keep;
    dropped += m - kept;
    return kept;
}

// For doubles the compiler turns even that into a jump: a mask on the bits.
template <>
inline double kept_mass<double>(double m, double &dropped) {
    std::uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    bits &= std::uint64_t{0} - static_cast<std::uint64_t>(m >= kNegligible);
    double kept;
    std::memcpy(&kept, &bits, sizeof kept);
    dropped += m - kept;
    return kept;
}

template <class P>
class Stepper {
public:
    Stepper(const Chain &c, unsigned threads);

    // Steps until `target` results have been read, nothing is left in play,
    // or both the median and the 95th percentile of the spins are known and
    // `until_percentiles` is set.
    void run(std::int64_t target, bool until_percentiles);

    // From now on run() steps one peak level at a time
    // (live_level_stepper.hpp): the same figures within the bound, with each
    // level's states in cache across the spins and the levels pipelined over
    // the threads. False (and nothing changed) where the chain has an edge
    // to a lower level.
    bool use_levels();
    bool by_levels() const { return plan_ != nullptr; }

    // The table has closed: every run still going stops before its next bet.
    void close_table();

    // Mass stopped at the table's maximum, moved into its terminals.
    void settle_maximum_stops();

    bool p95_known() const { return cumulative_.value() >= P(0.95); }

    // The mass in play's recent shrinking per spin (1 when it is not shrinking).
    double decay() const;

    const std::vector<P> &mass() const { return cur_; }

    std::int64_t t = 0;
    P live = 1;
    double dropped = 0;  // mass dropped as negligible
    // Bounds what rounding changed, in units of the unit roundoff: each
    // state's mass after a spin, and what reaches each stop, is at most
    // kGatherRoundings roundings of itself from the exact sum of its products.
    double rounding_units = 0;
    std::int64_t state_spins = 0;
    std::int64_t work_cap = (std::numeric_limits<std::int64_t>::max)();
    std::vector<BasicSum<P>> terminal_mass;
    std::vector<P> spin_mass;  // stopped mass by spins played

private:
    // Fixed, whatever the number of threads: the figures depend on it.
    static constexpr std::size_t kBlock = 4096;
    // A stop's edges are cut into pieces by the block of their source, each
    // gathered on its own by the thread of that block, right after the
    // block's own states (the sources' masses are then at hand, where one
    // stop's sources are scattered over all the states); a stop's pieces
    // are merged in order.

    struct BlockSums {
        P live = 0, stopped = 0, dropped = 0;
        double rounding_units = 0;
        std::int64_t active = 0;
    };

    void record_stops(std::int64_t spins, P mass);
    // A stake above the table's maximum stops the run before it bets: the
    // masses of maximum_states_[first, end) go to their sums; their total.
    P stop_at_maximum(const P *cur, std::size_t first, std::size_t end);
    void step_block(std::size_t b);
    void step_terminal_block(std::size_t b);
    void merge_terminals(P &stopped);

    const Chain &c_;
    std::vector<P> cur_, next_;
    std::vector<double> live_history_;
    std::vector<std::uint32_t> in_start_, term_start_, in_edge_, term_edge_;
    std::vector<std::uint32_t> maximum_states_;     // the states whose stake is above the maximum
    std::vector<std::size_t> maximum_block_start_;  // block b's among them: [start[b], start[b + 1])
    std::vector<BasicSum<P>> maximum_mass_;         // by position in maximum_states_
    std::vector<BlockSums> sums_;
    std::size_t blocks_ = 0;
    // Piece i gathers the edges [piece_start_[i], piece_start_[i + 1]) of one
    // stop; stop k's pieces are [terminal_piece_[k], terminal_piece_[k + 1]);
    // the pieces whose sources are in block b are
    // block_pieces_[block_piece_[b] .. block_piece_[b + 1]).
    std::vector<std::uint32_t> piece_start_, terminal_piece_, block_piece_, block_pieces_;
    std::vector<P> piece_mass_;
    unsigned workers_ = 1;
    unsigned requested_threads_ = 1;  // the most the levels' loop uses
    struct LevelPlan;
    std::unique_ptr<LevelPlan> plan_;
    bool levels_refused_ = false;
    void run_levels(std::int64_t target, bool until_percentiles);
    void step_levels(std::int64_t target);
    BasicSum<P> cumulative_;
};

template <class P>
Stepper<P>::Stepper(const Chain &c, unsigned threads) : c_(c), cur_(c.n + 1, P(0)), next_(c.n + 1, P(0)) {
    const std::size_t n = c.n, nt = c.terminals.size();
    in_start_.assign(n + 1, 0);
    term_start_.assign(nt + 1, 0);
    auto count = [&](std::int32_t to) {
        if (is_state(to)) {
            ++in_start_[static_cast<std::size_t>(to) + 1];
        } else {
            ++term_start_[terminal_of(to) + 1];
        }
    };
    for (std::size_t k = 0; k < n; ++k) {
        if (c.maximum_stop[k] < 0) {
            count(c.win_to[k]);
            count(c.loss_to[k]);
        }
    }
    // Every state gathers at least two edges, the missing ones from the slot
    // past the states, which stays 0: most states have one or two, and a
    // loop of varying length costs a mispredicted branch at most states.
    // Adding 0 to a sum of masses changes no bit.
    for (std::size_t j = 0; j < n; ++j) {
        in_start_[j + 1] = (std::max)(in_start_[j + 1], std::uint32_t{2});
    }
    std::partial_sum(in_start_.begin(), in_start_.end(), in_start_.begin());
    std::partial_sum(term_start_.begin(), term_start_.end(), term_start_.begin());
    // An edge is its source state times two, plus one for a loss.
    in_edge_.resize(in_start_[n]);
    term_edge_.resize(term_start_[nt]);
    std::fill(in_edge_.begin(), in_edge_.end(), static_cast<std::uint32_t>(2 * n));
    std::vector<std::uint32_t> fill_in(in_start_.begin(), in_start_.end() - 1);
    std::vector<std::uint32_t> fill_term(term_start_.begin(), term_start_.end() - 1);
    auto place = [&](std::int32_t to, std::uint32_t edge) {
        if (is_state(to)) {
            in_edge_[fill_in[static_cast<std::size_t>(to)]++] = edge;
        } else {
            term_edge_[fill_term[terminal_of(to)]++] = edge;
        }
    };
    for (std::size_t k = 0; k < n; ++k) {
        if (c.maximum_stop[k] < 0) {
            place(c.win_to[k], static_cast<std::uint32_t>(2 * k));
            place(c.loss_to[k], static_cast<std::uint32_t>(2 * k + 1));
        }
    }
    terminal_mass.resize(nt);

    blocks_ = (n + kBlock - 1) / kBlock;
    const std::size_t term_edges = term_start_[nt];
    terminal_piece_.assign(nt + 1, 0);
    auto block_of = [&](std::size_t e) { return static_cast<std::size_t>(term_edge_[e] >> 1) / kBlock; };
    std::vector<std::uint32_t> piece_block;
    for (std::size_t k = 0; k < nt; ++k) {
        terminal_piece_[k] = static_cast<std::uint32_t>(piece_start_.size());
        // A stop's edges are in the order of their sources.
        for (std::size_t e = term_start_[k]; e < term_start_[k + 1]; ++e) {
            if (e == term_start_[k] || block_of(e) != block_of(e - 1)) {
                piece_start_.push_back(static_cast<std::uint32_t>(e));
                piece_block.push_back(static_cast<std::uint32_t>(block_of(e)));
            }
        }
    }
    terminal_piece_[nt] = static_cast<std::uint32_t>(piece_start_.size());
    piece_start_.push_back(static_cast<std::uint32_t>(term_edges));
    block_piece_.assign(blocks_ + 1, 0);
    for (std::uint32_t b : piece_block) {
        ++block_piece_[b + 1];
    }
    std::partial_sum(block_piece_.begin(), block_piece_.end(), block_piece_.begin());
    block_pieces_.resize(piece_block.size());
    std::vector<std::uint32_t> fill_piece(block_piece_.begin(), block_piece_.end() - 1);
    for (std::size_t i = 0; i < piece_block.size(); ++i) {
        block_pieces_[fill_piece[piece_block[i]]++] = static_cast<std::uint32_t>(i);
    }
    piece_mass_.assign(piece_start_.size() - 1, P(0));
    sums_.resize(blocks_);
    maximum_block_start_.assign(blocks_ + 1, 0);
    for (std::size_t b = 0; b < blocks_; ++b) {
        const std::size_t hi = (std::min)(n, (b + 1) * kBlock);
        for (std::size_t j = b * kBlock; j < hi; ++j) {
            if (c.maximum_stop[j] >= 0) {
                maximum_states_.push_back(static_cast<std::uint32_t>(j));
            }
        }
        maximum_block_start_[b + 1] = maximum_states_.size();
    }
    maximum_mass_.resize(maximum_states_.size());

    // The spin loop is bound by memory: four threads reach most of what
    // more could, and a machine shared with other work does not stall
    // them at every meeting as it does a dozen.
    unsigned workers = threads == 0 ? (std::min)(4u, default_threads()) : threads;
    // Threads meet twice a spin: each needs some sixteen thousand states
    // of its own to be worth it.
    workers_ = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, n / 16384 + 1)));
    // A level stepped across the spins is in cache, not bound by memory:
    // more threads help it.
    requested_threads_ = threads == 0 ? (std::min)(kLevelThreads, default_threads()) : threads;
    cur_[static_cast<std::size_t>(c.start)] = P(1);
}

template <class P>
void Stepper<P>::step_block(std::size_t b) {
    const P *cur = cur_.data();
    P *next = next_.data();
    BlockSums s;
    const std::size_t hi = (std::min)(c_.n, (b + 1) * kBlock);
    const P weight[2] = {kWin<P>, kLoss<P>};
    const std::uint32_t *edges = in_edge_.data();
    for (std::size_t j = b * kBlock; j < hi; ++j) {
        const std::uint32_t first = in_start_[j], end = in_start_[j + 1];
        // The first two edges without a branch: the same sum as gather's.
        P m = cur[edges[first] >> 1] * weight[edges[first] & 1];
        m += cur[edges[first + 1] >> 1] * weight[edges[first + 1] & 1];
        if (end - first > 2) {
            if (end - first > kPlainRun) {
                m = gather_many(cur, edges, first, end);
            } else {
                for (std::uint32_t e = first + 2; e < end; ++e) {
                    m += cur[edges[e] >> 1] * weight[edges[e] & 1];
                }
            }
        }
        // Far below any figure's precision, and slow to compute with once
        // subnormal: dropped, and counted in the error bound. (Without a
        // branch: most states of an early spin hold 0, next to others that
        // do not.)
        m = kept_mass(m, s.dropped);
        next[j] = m;
        s.live += m;
        s.active += m != P(0);
    }
    s.rounding_units = kGatherRoundings * static_cast<double>(s.live);
    s.stopped = stop_at_maximum(cur, maximum_block_start_[b], maximum_block_start_[b + 1]);
    sums_[b] = s;
}

template <class P>
P Stepper<P>::stop_at_maximum(const P *cur, std::size_t first, std::size_t end) {
    P stopped = 0;
    for (std::size_t k = first; k < end; ++k) {
        P m = cur[maximum_states_[k]];
        if (m != P(0)) {
            maximum_mass_[k].add(m);
            stopped += m;
        }
    }
    return stopped;
}

template <class P>
void Stepper<P>::step_terminal_block(std::size_t b) {
    const P *cur = cur_.data();
    for (std::uint32_t k = block_piece_[b]; k < block_piece_[b + 1]; ++k) {
        const std::uint32_t i = block_pieces_[k];
        piece_mass_[i] = gather(cur, term_edge_.data(), piece_start_[i], piece_start_[i + 1]);
    }
}

// One thread, in stop order: a stop's pieces with compensation (three more
// roundings at most, within the gather's count), then its total.
template <class P>
void Stepper<P>::merge_terminals(P &stopped) {
    for (std::size_t k = 0; k < terminal_mass.size(); ++k) {
        const std::uint32_t first = terminal_piece_[k], end = terminal_piece_[k + 1];
        if (first == end) {
            continue;
        }
        P m = piece_mass_[first];
        if (end - first > 1) {
            BasicSum<P> pieces;
            for (std::uint32_t i = first; i < end; ++i) {
                pieces.add(piece_mass_[i]);
            }
            m = pieces.value();
        }
        if (m != P(0)) {
            terminal_mass[k].add(m);
            stopped += m;
        }
    }
}

template <class P>
void Stepper<P>::run(std::int64_t target, bool until_percentiles) {
    if (plan_) {
        run_levels(target, until_percentiles);
        return;
    }
    bool go_on = t < target && live > P(0) && !(until_percentiles && p95_known()) && state_spins < work_cap;
    if (!go_on) {
        return;
    }
    Barrier barrier(workers_);
    auto work = [&](unsigned w) {
        const std::size_t lo = blocks_ * w / workers_, hi = blocks_ * (w + 1) / workers_;
        while (go_on) {
            for (std::size_t b = lo; b < hi; ++b) {
                step_block(b);
                step_terminal_block(b);
            }
            barrier.wait();
            if (w == 0) {
                P l = 0, now = 0, later = 0, gone = 0;
                for (const BlockSums &s : sums_) {
                    l += s.live;
                    now += s.stopped;
                    gone += s.dropped;
                    rounding_units += s.rounding_units;
                    state_spins += s.active;
                }
                merge_terminals(later);
                rounding_units += kGatherRoundings * static_cast<double>(later);
                dropped += static_cast<double>(gone);
                record_stops(t, now);
                record_stops(t + 1, later);
                cur_.swap(next_);
                live = l;
                live_history_.push_back(static_cast<double>(l));
                ++t;
                go_on = t < target && live > P(0) && !(until_percentiles && p95_known()) && state_spins < work_cap;
            }
            barrier.wait();
        }
    };
    run_parallel(workers_, work);
}

template <class P>
void Stepper<P>::close_table() {
    for (std::size_t j = 0; j < c_.n; ++j) {
        if (cur_[j] != P(0)) {
            terminal_mass[static_cast<std::size_t>(c_.closed_terminal[j])].add(cur_[j]);
            record_stops(t, cur_[j]);
            cur_[j] = P(0);
        }
    }
    live = 0;
}

template <class P>
void Stepper<P>::settle_maximum_stops() {
    for (std::size_t k = 0; k < maximum_states_.size(); ++k) {
        terminal_mass[static_cast<std::size_t>(c_.maximum_stop[maximum_states_[k]])].add(maximum_mass_[k].value());
        maximum_mass_[k] = BasicSum<P>();
    }
}

template <class P>
double Stepper<P>::decay() const {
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

template <class P>
void Stepper<P>::record_stops(std::int64_t spins, P mass) {
    if (mass == P(0)) {
        return;
    }
    if (spin_mass.size() <= static_cast<std::size_t>(spins)) {
        spin_mass.resize(static_cast<std::size_t>(spins) + 1, P(0));
    }
    spin_mass[static_cast<std::size_t>(spins)] += mass;
    cumulative_.add(mass);
}

}  // namespace velmora::odds

#include "live_level_stepper.hpp"
