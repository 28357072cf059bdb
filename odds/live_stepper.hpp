// The spin-by-spin stepper: the mass of every state after each result, read
// exactly as the table's spin count runs, with each stop at the spin it
// happens at. Each state gathers from its predecessors, so threads split the
// states and no two write one slot.
//
// Written over the probability type P (double; a wider type checks the
// doubles' rounding). Amounts stay doubles whatever P is.
//
// Two schedules share the core (stepper_core.hpp): every state each spin,
// here, and one peak level across the spins (live_level_stepper.hpp). Both
// cut the states into fixed blocks, gather a stop's edges in pieces by the
// block of their source and merge them in a fixed order, so every figure is
// the same for every number of threads.
#pragma once

#include "level_plan.hpp"
#include "live_chain.hpp"
#include "parallel.hpp"
#include "stepper_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace velmora::odds {

// The most threads one level's loop uses by default.
constexpr unsigned kLevelThreads = 16;

template <class P>
class Stepper {
public:
    Stepper(const Chain &c, unsigned threads);

    // Steps until `target` results have been read, nothing is left in play,
    // the work cap is reached, or both the median and the 95th percentile of
    // the spins are known and `until_percentiles` is set.
    void run(std::int64_t target, bool until_percentiles);

    // Whether run() would step on: the one stop test of both schedules.
    bool goes_on(std::int64_t target, bool until_percentiles) const {
        return t < target && live > P(0) && !(until_percentiles && p95_known()) && !out_of_work();
    }
    bool out_of_work() const { return state_spins >= work_cap; }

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
    // The work done: states stepped, one for each state at each spin its
    // edges were gathered (BlockSums::stepped).
    std::int64_t state_spins = 0;
    std::int64_t work_cap = (std::numeric_limits<std::int64_t>::max)();
    std::vector<BasicSum<P>> terminal_mass;
    std::vector<P> spin_mass;  // stopped mass by spins played

private:
    struct LevelChunk;

    void find_maximum_states();
    void record_stops(std::int64_t spins, P mass);
    // A stake above the table's maximum stops the run before it bets: the
    // masses of maximum_states_[first, end) go to their sums; their total.
    P stop_at_maximum(const P *cur, std::size_t first, std::size_t end);
    void step_block(std::size_t b);
    void end_spin();

    // The level schedule (live_level_stepper.hpp).
    void run_levels(std::int64_t target, bool until_percentiles);
    void step_levels(std::int64_t target);
    void step_level_block(LevelChunk &chunk, std::size_t b, std::size_t s);
    void sweep_negligible(P *next, std::size_t lo, std::size_t hi, BlockSums<P> &sum) const;
    void end_level_spin(LevelChunk &chunk, std::size_t level, std::size_t s);
    void step_level(LevelChunk &chunk, std::size_t level);
    void end_levels(LevelChunk &chunk);

    const Chain &c_;
    std::vector<P> cur_, next_;
    std::vector<double> live_history_;
    Edges in_, stops_;  // into each state (at least two, padded), into each stop
    std::vector<std::uint32_t> maximum_states_;     // the states whose stake is above the maximum
    std::vector<std::size_t> maximum_block_start_;  // block b's among them: [start[b], start[b + 1])
    std::vector<BasicSum<P>> maximum_mass_;         // by position in maximum_states_
    std::vector<BlockSums<P>> sums_;
    std::size_t blocks_ = 0;
    Pieces pieces_;  // the stops' edges by block, in one rank
    std::vector<P> piece_mass_;
    unsigned workers_ = 1;
    unsigned requested_threads_ = 1;  // the most the levels' loop uses
    std::unique_ptr<LevelPlan> plan_;
    bool levels_refused_ = false;
    BasicSum<P> cumulative_;
};

template <class P>
Stepper<P>::Stepper(const Chain &c, unsigned threads) : c_(c), cur_(c.n + 1, P(0)), next_(c.n + 1, P(0)) {
    const std::size_t n = c.n;
    // Every state gathers at least two edges, the missing ones from the slot
    // past the states, which stays 0 (gather<2>). Adding 0 to a sum of masses
    // changes no bit.
    in_ = edges_into(c, true, 2);
    stops_ = edges_into(c, false);
    terminal_mass.resize(c.terminals.size());
    blocks_ = (n + kStepBlock - 1) / kStepBlock;
    pieces_ = cut_pieces(
        stops_, blocks_, 1, [](std::size_t source) { return source / kStepBlock; }, [](std::uint32_t) { return 0; });
    piece_mass_.assign(pieces_.list.size(), P(0));
    sums_.resize(blocks_);
    find_maximum_states();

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
void Stepper<P>::find_maximum_states() {
    maximum_block_start_.assign(blocks_ + 1, 0);
    for (std::size_t b = 0; b < blocks_; ++b) {
        const std::size_t hi = (std::min)(c_.n, (b + 1) * kStepBlock);
        for (std::size_t j = b * kStepBlock; j < hi; ++j) {
            if (c_.maximum_stop[j] >= 0) {
                maximum_states_.push_back(static_cast<std::uint32_t>(j));
            }
        }
        maximum_block_start_[b + 1] = maximum_states_.size();
    }
    maximum_mass_.resize(maximum_states_.size());
}

// Block b's states and its pieces of the stops' edges, for one spin.
template <class P>
void Stepper<P>::step_block(std::size_t b) {
    const P *cur = cur_.data();
    P *next = next_.data();
    BlockSums<P> s;
    const std::size_t lo = b * kStepBlock, hi = (std::min)(c_.n, lo + kStepBlock);
    const std::uint32_t *edges = in_.edge.data();
    for (std::size_t j = lo; j < hi; ++j) {
        const P m = kept_mass(gather<2>(cur, edges, in_.start[j], in_.start[j + 1]), s.dropped);
        next[j] = m;
        s.live += m;
    }
    s.stepped = static_cast<std::int64_t>(hi - lo);
    s.rounding_units = kGatherRoundings * static_cast<double>(s.live);
    s.stopped = stop_at_maximum(cur, maximum_block_start_[b], maximum_block_start_[b + 1]);
    sums_[b] = s;
    gather_pieces(pieces_, stops_.edge.data(), cur, b, piece_mass_.data());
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

// One thread, once every block has done the spin: the blocks' sums in block
// order, each stop's pieces merged, in stop order.
template <class P>
void Stepper<P>::end_spin() {
    P l = 0, now = 0, later = 0, gone = 0;
    for (const BlockSums<P> &s : sums_) {
        l += s.live;
        now += s.stopped;
        gone += s.dropped;
        rounding_units += s.rounding_units;
        state_spins += s.stepped;
    }
    for (const Pieces::Group &g : pieces_.groups) {
        const P m = merged(pieces_, piece_mass_.data(), g);
        if (m != P(0)) {
            terminal_mass[g.sink].add(m);
            later += m;
        }
    }
    rounding_units += kGatherRoundings * static_cast<double>(later);
    dropped += static_cast<double>(gone);
    record_stops(t, now);
    record_stops(t + 1, later);
    cur_.swap(next_);
    live = l;
    live_history_.push_back(static_cast<double>(l));
    ++t;
}

template <class P>
void Stepper<P>::run(std::int64_t target, bool until_percentiles) {
    if (plan_) {
        run_levels(target, until_percentiles);
        return;
    }
    bool go_on = goes_on(target, until_percentiles);
    if (!go_on) {
        return;
    }
    Barrier barrier(workers_);
    auto work = [&](unsigned w) {
        const std::size_t lo = blocks_ * w / workers_, hi = blocks_ * (w + 1) / workers_;
        while (go_on) {
            for (std::size_t b = lo; b < hi; ++b) {
                step_block(b);
            }
            barrier.wait();
            if (w == 0) {
                end_spin();
                go_on = goes_on(target, until_percentiles);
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
