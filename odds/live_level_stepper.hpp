// Spin by spin to a target spin, one peak level at a time.
//
// The peak never falls, so a level's masses at every spin depend only on its
// own masses and on what the levels below pass up to it. Stepping one level
// across all the spins keeps its states in cache, where stepping every state
// each spin streams them all from memory: the long-lived settings, whose mass
// must be followed to the table's budget, were bound by that.
//
// Each state gathers its edges from its own level as the spin-by-spin loop
// does. What comes up from lower levels (to the state a new peak starts at)
// and what reaches a stop is gathered by the level it comes from, in pieces
// by the fixed block of its source, the pieces merged in order and the
// levels' sums added in level order: the same figures for every number of
// threads, though not bit for bit the global loop's.
//
// Included at the end of live_stepper.hpp: these are members of Stepper.
// Its run() steps this way once use_levels() has made the plan.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace velmora::odds {

// A state's mass at a spin is within this many roundings of the exact sum of
// its products: the spin-by-spin loop's 2 + 31 + 3 for its own level's edges;
// a lower level's part 2 + 31 + 3, its pieces merged with compensation (3)
// and the levels' parts likewise (3), and the addition of the two parts (1);
// second-order terms below 1.
constexpr double kLevelGatherRoundings = 44;

// The masses stay far from subnormal if those below kNegligible are dropped
// every this many spins: (18/37)^64 kNegligible is still about 1e-300.
constexpr std::size_t kSweepEvery = 64;
static_assert(kNegligible * 1e-21 > 1e-307, "a swept mass may turn subnormal before the next sweep");

// What each level passes up to each state of a higher one is kept for every
// spin of a chunk: chunks are cut short to keep it within this much memory.
constexpr double kLevelInflowBytes = 256.0 * 1024 * 1024;

// What the level-by-level loop keeps: each state's own level's edges by
// their count, the stops' and lower levels' edges in pieces, and where each
// block's share of them starts.
template <class P>
struct Stepper<P>::LevelPlan {
    struct Single {
        std::uint32_t state, edge;
    };
    struct Pair {
        std::uint32_t state, edge[2];
    };
    struct Many {
        std::uint32_t state, first, end;
    };
    struct Piece {
        std::uint32_t level, sink, block, first, end;
    };
    // A group is one sink's pieces within one level.
    struct Group {
        std::uint32_t sink, first, end;
    };
    std::vector<std::uint32_t> cross;  // the states a lower level leads to, ascending
    std::vector<Single> singles;
    std::vector<Pair> pairs_of;
    std::vector<Many> manys;
    std::vector<std::uint32_t> block_start, level_block;
    std::vector<Piece> pieces;
    std::vector<Group> groups;
    std::vector<std::uint32_t> level_group, block_piece, block_pieces, slot;
    std::vector<std::uint32_t> block_cross, block_maximum, block_single, block_pair, block_many;
    std::vector<std::uint32_t> group_slot, cross_slots, cross_slot_start;
    std::size_t slots = 0;
};

template <class P>
bool Stepper<P>::use_levels() {
    if (plan_) {
        return true;
    }
    if (levels_refused_) {
        return false;
    }
    const std::size_t n = c_.n, nt = terminal_mass.size();
    const std::size_t levels = c_.level_start.size() - 1;
    std::vector<std::uint32_t> level_of(n);
    for (std::size_t level = 0; level < levels; ++level) {
        for (std::size_t j = c_.level_start[level]; j < c_.level_start[level + 1]; ++j) {
            level_of[j] = static_cast<std::uint32_t>(level);
        }
    }
    // Edges from a lower level: each state's edges are in the order of their
    // sources, so they come first. An edge to a lower level would break the
    // order the levels are stepped in.
    auto plan = std::make_unique<LevelPlan>();
    using Piece = typename LevelPlan::Piece;
    using Group = typename LevelPlan::Group;
    auto &cross = plan->cross;
    std::vector<std::uint32_t> cross_edges_end;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t lo = c_.level_start[level_of[j]];
        std::uint32_t e = in_start_[j];
        for (; e < in_start_[j + 1] && (in_edge_[e] >> 1) < lo; ++e) {
        }
        for (std::uint32_t k = e; k < in_start_[j + 1]; ++k) {
            const std::size_t source = in_edge_[k] >> 1;
            if (source < n && level_of[source] != level_of[j]) {
                levels_refused_ = true;
                return false;
            }
        }
        if (e > in_start_[j]) {
            cross.push_back(static_cast<std::uint32_t>(j));
            cross_edges_end.push_back(e);
        }
    }

    // The lower levels' edges join the stops' edge list (a sink is a stop,
    // or a state some lower level leads to); each state keeps only its own
    // level's, compacted in place.
    const std::size_t sinks = nt + cross.size();
    std::vector<std::uint32_t> sink_start(sinks + 1);
    for (std::size_t k = 0; k <= nt; ++k) {
        sink_start[k] = term_start_[k];
    }
    for (std::size_t x = 0; x < cross.size(); ++x) {
        const std::uint32_t first = in_start_[cross[x]];
        term_edge_.insert(term_edge_.end(), in_edge_.begin() + first, in_edge_.begin() + cross_edges_end[x]);
        sink_start[nt + x + 1] = static_cast<std::uint32_t>(term_edge_.size());
    }
    {
        std::size_t x = 0;
        std::uint32_t write = 0, read_end = in_start_[0];
        for (std::size_t j = 0; j < n; ++j) {
            std::uint32_t read = read_end;
            read_end = in_start_[j + 1];
            if (x < cross.size() && cross[x] == j) {
                read = cross_edges_end[x++];
            }
            in_start_[j] = write;
            for (; read < read_end; ++read) {
                if ((in_edge_[read] >> 1) < n) {
                    in_edge_[write++] = in_edge_[read];
                }
            }
        }
        in_start_[n] = write;
        in_edge_.resize(write);
    }
    std::vector<std::uint32_t>().swap(cross_edges_end);
    // The states by how many edges lead into them from their own level: one
    // (or none: its edge is the slot past the states, which stays 0), two,
    // or more. Each kind gathers in a loop of its own, with no branch on the
    // count: for most states it is one.
    auto &singles = plan->singles;
    auto &pairs_of = plan->pairs_of;
    auto &manys = plan->manys;
    {
        std::uint32_t write = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint32_t first = in_start_[j], end = in_start_[j + 1];
            const auto state = static_cast<std::uint32_t>(j);
            if (end - first <= 1) {
                singles.push_back({state, end > first ? in_edge_[first] : static_cast<std::uint32_t>(2 * n)});
            } else if (end - first == 2) {
                pairs_of.push_back({state, {in_edge_[first], in_edge_[first + 1]}});
            } else {
                manys.push_back({state, write, write + (end - first)});
                for (std::uint32_t e = first; e < end; ++e) {
                    in_edge_[write++] = in_edge_[e];
                }
            }
        }
        in_edge_.resize(write);
        in_edge_.shrink_to_fit();
        std::vector<std::uint32_t>().swap(in_start_);
    }

    // Blocks of kBlock states from each level's start; pieces of a sink's
    // edges by the block of their source, ordered by (level, sink, block).
    auto &block_start = plan->block_start;
    auto &level_block = plan->level_block;
    level_block.assign(levels + 1, 0);
    for (std::size_t level = 0; level < levels; ++level) {
        level_block[level] = static_cast<std::uint32_t>(block_start.size());
        for (std::size_t j = c_.level_start[level]; j < c_.level_start[level + 1]; j += kBlock) {
            block_start.push_back(static_cast<std::uint32_t>(j));
        }
    }
    level_block[levels] = static_cast<std::uint32_t>(block_start.size());
    const std::size_t blocks = block_start.size();
    block_start.push_back(static_cast<std::uint32_t>(n));
    auto block_of = [&](std::size_t source) {
        const std::size_t level = level_of[source];
        return level_block[level] + (source - c_.level_start[level]) / kBlock;
    };
    auto &pieces = plan->pieces;
    for (std::size_t s = 0; s < sinks; ++s) {
        for (std::uint32_t e = sink_start[s]; e < sink_start[s + 1]; ++e) {
            const std::size_t b = block_of(term_edge_[e] >> 1);
            if (e == sink_start[s] || b != pieces.back().block) {
                pieces.push_back({level_of[term_edge_[e] >> 1], static_cast<std::uint32_t>(s),
                                  static_cast<std::uint32_t>(b), e, e + 1});
            } else {
                pieces.back().end = e + 1;
            }
        }
    }
    std::vector<std::uint32_t>().swap(level_of);
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) { return a.level < b.level; });
    auto &groups = plan->groups;
    auto &level_group = plan->level_group;
    level_group.assign(levels + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0 || pieces[i].sink != pieces[i - 1].sink || pieces[i].level != pieces[i - 1].level) {
            groups.push_back({pieces[i].sink, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
            ++level_group[pieces[i].level + 1];
        } else {
            groups.back().end = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::partial_sum(level_group.begin(), level_group.end(), level_group.begin());
    auto &block_piece = plan->block_piece;
    auto &block_pieces = plan->block_pieces;
    block_piece.assign(blocks + 1, 0);
    block_pieces.resize(pieces.size());
    for (const Piece &p : pieces) {
        ++block_piece[p.block + 1];
    }
    std::partial_sum(block_piece.begin(), block_piece.end(), block_piece.begin());
    {
        std::vector<std::uint32_t> fill(block_piece.begin(), block_piece.end() - 1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            block_pieces[fill[pieces[i].block]++] = static_cast<std::uint32_t>(i);
        }
    }
    // Piece masses are kept in block order, so that no two threads write
    // one cache line but at their blocks' edges; a group finds its pieces'
    // masses through `slot`.
    auto &slot = plan->slot;
    slot.resize(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        slot[block_pieces[k]] = static_cast<std::uint32_t>(k);
    }
    // Each block's first state a lower level leads to, and its first state
    // that stops at the table's maximum.
    auto &block_cross = plan->block_cross, &block_maximum = plan->block_maximum,
         &block_single = plan->block_single, &block_pair = plan->block_pair, &block_many = plan->block_many;
    for (auto *list : {&block_cross, &block_maximum, &block_single, &block_pair, &block_many}) {
        list->resize(blocks + 1);
    }
    auto first_of = [&](const auto &list, std::uint32_t j) {
        using Item = typename std::decay_t<decltype(list)>::value_type;
        return static_cast<std::uint32_t>(
            std::lower_bound(list.begin(), list.end(), j, [](const Item &i, std::uint32_t k) { return i.state < k; }) -
            list.begin());
    };
    for (std::size_t b = 0; b <= blocks; ++b) {
        block_single[b] = first_of(singles, block_start[b]);
        block_pair[b] = first_of(pairs_of, block_start[b]);
        block_many[b] = first_of(manys, block_start[b]);
        block_cross[b] = static_cast<std::uint32_t>(
            std::lower_bound(cross.begin(), cross.end(), block_start[b]) - cross.begin());
        block_maximum[b] = static_cast<std::uint32_t>(
            std::lower_bound(maximum_states_.begin(), maximum_states_.end(), block_start[b]) -
            maximum_states_.begin());
    }
    // Within a block, the states of one kind are gathered in the order of
    // their sources: the reads of the spin before then run forward through
    // memory, and the writes stay within the block.
    for (std::size_t b = 0; b < blocks; ++b) {
        std::sort(singles.begin() + block_single[b], singles.begin() + block_single[b + 1],
                  [](const auto &x, const auto &y) { return x.edge < y.edge; });
        std::sort(pairs_of.begin() + block_pair[b], pairs_of.begin() + block_pair[b + 1],
                  [](const auto &x, const auto &y) { return x.edge[0] < y.edge[0]; });
    }

    // What each level passes up to each state a lower level leads to, by
    // spin: one slot per group whose sink is such a state, and each such
    // state's slots in level order, so that its inflow is the same sum
    // whichever level finished first.
    auto &group_slot = plan->group_slot, &cross_slots = plan->cross_slots, &cross_slot_start = plan->cross_slot_start;
    group_slot.assign(groups.size(), 0);
    cross_slot_start.assign(cross.size() + 1, 0);
    std::size_t &slots = plan->slots;
    for (const Group &g : groups) {
        if (g.sink >= nt) {
            ++cross_slot_start[g.sink - nt + 1];
        }
    }
    std::partial_sum(cross_slot_start.begin(), cross_slot_start.end(), cross_slot_start.begin());
    cross_slots.resize(cross_slot_start[cross.size()]);
    {
        std::vector<std::uint32_t> fill(cross_slot_start.begin(), cross_slot_start.end() - 1);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].sink >= nt) {
                group_slot[g] = static_cast<std::uint32_t>(slots);
                cross_slots[fill[groups[g].sink - nt]++] = static_cast<std::uint32_t>(slots++);
            }
        }
    }
    plan_ = std::move(plan);
    return true;
}

template <class P>
void Stepper<P>::step_levels(std::int64_t target) {
    const std::size_t nt = terminal_mass.size();
    const std::size_t levels = c_.level_start.size() - 1;
    const LevelPlan &plan = *plan_;
    const auto &cross = plan.cross;
    const auto &singles = plan.singles;
    const auto &pairs_of = plan.pairs_of;
    const auto &manys = plan.manys;
    const auto &block_start = plan.block_start;
    const auto &level_block = plan.level_block;
    const auto &pieces = plan.pieces;
    const auto &groups = plan.groups;
    const auto &level_group = plan.level_group;
    const auto &block_piece = plan.block_piece;
    const auto &block_pieces = plan.block_pieces;
    const auto &slot = plan.slot;
    const auto &block_cross = plan.block_cross;
    const auto &block_maximum = plan.block_maximum;
    const auto &block_single = plan.block_single;
    const auto &block_pair = plan.block_pair;
    const auto &block_many = plan.block_many;
    const auto &group_slot = plan.group_slot;
    const auto &cross_slots = plan.cross_slots;
    const auto &cross_slot_start = plan.cross_slot_start;
    const std::size_t slots = plan.slots;
    const std::size_t blocks = block_start.size() - 1;
    using Single = typename LevelPlan::Single;
    using Pair = typename LevelPlan::Pair;
    using Many = typename LevelPlan::Many;
    using Piece = typename LevelPlan::Piece;
    using Group = typename LevelPlan::Group;
    const auto spins = static_cast<std::size_t>(target - t);
    const std::int64_t t0 = t;

    // passed[slot * (spins + 1) + s]: what reaches that state at spin t + s.
    std::vector<P> passed(slots * (spins + 1), P(0));
    auto inflow = [&](std::size_t x, std::size_t s) {
        const std::uint32_t first = cross_slot_start[x], end = cross_slot_start[x + 1];
        if (end - first == 1) {
            return passed[cross_slots[first] * (spins + 1) + s];
        }
        BasicSum<P> sum;
        for (std::uint32_t k = first; k < end; ++k) {
            sum.add(passed[cross_slots[k] * (spins + 1) + s]);
        }
        return sum.value();
    };
    // Each level's own totals, merged in level order once all are done.
    struct LevelTotals {
        std::vector<P> stops, live;  // by spin
        P dropped = 0;
        double rounding_units = 0;
        std::int64_t state_spins = 0;
    };
    std::vector<LevelTotals> totals(levels);
    std::vector<BasicSum<P>> group_mass(groups.size());  // what each stop's group gathered over the spins
    std::vector<P> piece_mass(pieces.size(), P(0));
    std::vector<BlockSums> sums(blocks);
    P *const buffer[2] = {cur_.data(), next_.data()};
    const P weight[2] = {kWin<P>, kLoss<P>};
    const std::uint32_t *edges = in_edge_.data();
    const std::uint32_t *sink_edges = term_edge_.data();

    auto step = [&](std::size_t b, std::size_t s) {
        const P *cur = buffer[s & 1];
        P *next = buffer[(s + 1) & 1];
        BlockSums sum;
        const std::size_t lo = block_start[b], hi = block_start[b + 1];
        // Two running sums of the masses in each loop: one chain of
        // additions would wait on each addition's latency at every state.
        P live[2] = {0, 0};
        {
            std::size_t k = block_single[b];
            const std::size_t end = block_single[b + 1];
            for (; k + 2 <= end; k += 2) {
                const Single &one = singles[k], &other = singles[k + 1];
                const P m = cur[one.edge >> 1] * weight[one.edge & 1];
                const P m2 = cur[other.edge >> 1] * weight[other.edge & 1];
                next[one.state] = m;
                next[other.state] = m2;
                live[0] += m;
                live[1] += m2;
            }
            for (; k < end; ++k) {
                const P m = cur[singles[k].edge >> 1] * weight[singles[k].edge & 1];
                next[singles[k].state] = m;
                live[0] += m;
            }
        }
        {
            auto pair_sum = [&](const Pair &two) {
                P m = cur[two.edge[0] >> 1] * weight[two.edge[0] & 1];
                m += cur[two.edge[1] >> 1] * weight[two.edge[1] & 1];
                next[two.state] = m;
                return m;
            };
            std::size_t k = block_pair[b];
            const std::size_t end = block_pair[b + 1];
            P a = 0, c = 0;
            for (; k + 2 <= end; k += 2) {
                a += pair_sum(pairs_of[k]);
                c += pair_sum(pairs_of[k + 1]);
            }
            for (; k < end; ++k) {
                a += pair_sum(pairs_of[k]);
            }
            live[0] += a;
            live[1] += c;
        }
        // The same sums as the spin-by-spin loop's gather.
        {
            P a = 0;
            for (std::size_t k = block_many[b]; k < block_many[b + 1]; ++k) {
                const Many &many = manys[k];
                const P m = gather(cur, edges, many.first, many.end);
                next[many.state] = m;
                a += m;
            }
            live[0] += a;
        }
        for (std::size_t x = block_cross[b]; x < block_cross[b + 1]; ++x) {
            const P m = next[cross[x]] + inflow(x, s + 1);
            live[0] += m - next[cross[x]];
            next[cross[x]] = m;
        }
        sum.live = live[0] + live[1];
        sum.active = static_cast<std::int64_t>(hi - lo);
        // Every so many spins, masses below kNegligible are dropped (and
        // counted): in between, a mass at least that large falls by at most
        // 18/37 a spin, so none turns subnormal (slow), and the other spins
        // need no pass of their own for it.
        if ((static_cast<std::size_t>(t0) + s + 1) % kSweepEvery == 0) {
            P kept[2] = {0, 0}, gone[2] = {0, 0};
            for (std::size_t j = lo; j < hi; ++j) {
                const P m = kept_mass(next[j], gone[j & 1]);
                next[j] = m;
                kept[j & 1] += m;
            }
            sum.live = kept[0] + kept[1];
            sum.dropped = gone[0] + gone[1];
        }
        sum.rounding_units = kLevelGatherRoundings * static_cast<double>(sum.live);
        sum.stopped = stop_at_maximum(cur, block_maximum[b], block_maximum[b + 1]);
        sums[b] = sum;
        for (std::uint32_t k = block_piece[b]; k < block_piece[b + 1]; ++k) {
            const Piece &p = pieces[block_pieces[k]];
            piece_mass[k] = gather(cur, sink_edges, p.first, p.end);
        }
    };
    // A level's sums of one spin, and what it passed on.
    auto merge = [&](std::size_t level, std::size_t s) {
        LevelTotals &own = totals[level];
        P l = 0, now = 0, later = 0;
        for (std::size_t b = level_block[level]; b < level_block[level + 1]; ++b) {
            l += sums[b].live;
            now += sums[b].stopped;
            own.dropped += sums[b].dropped;
            own.rounding_units += sums[b].rounding_units;
            own.state_spins += sums[b].active;
        }
        for (std::size_t g = level_group[level]; g < level_group[level + 1]; ++g) {
            const Group &group = groups[g];
            P m = piece_mass[slot[group.first]];
            if (group.end - group.first > 1) {
                BasicSum<P> parts;
                for (std::uint32_t i = group.first; i < group.end; ++i) {
                    parts.add(piece_mass[slot[i]]);
                }
                m = parts.value();
            }
            if (group.sink < nt) {
                if (m != P(0)) {
                    group_mass[g].add(m);
                    later += m;
                }
            } else {
                passed[group_slot[g] * (spins + 1) + s + 1] = m;
            }
        }
        own.rounding_units += kGatherRoundings * static_cast<double>(later);
        own.stops[s] += now;
        own.stops[s + 1] += later;
        own.live[s + 1] = l;
    };

    // Levels are handed to threads in order, each stepped across the spins by
    // one thread, a spin only once the level below has done it (and so every
    // level below): what comes up to it is then all there. Threads wait on
    // the level below, never on one above, so they cannot wait in a circle.
    std::vector<std::atomic<std::size_t>> done(levels);
    for (auto &d : done) {
        d.store(0, std::memory_order_relaxed);
    }
    std::atomic<std::size_t> next_level{0};
    auto wait_below = [&](std::size_t level, std::size_t steps) {
        if (level == 0) {
            return;
        }
        for (unsigned tries = 0; done[level - 1].load(std::memory_order_acquire) < steps; ++tries) {
            if (tries < 256) {
                continue;
            }
            if (tries < 4096) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    };
    auto step_level = [&](std::size_t level) {
        const std::size_t lo = c_.level_start[level], hi = c_.level_start[level + 1];
        LevelTotals &own = totals[level];
        own.stops.assign(spins + 1, P(0));
        own.live.assign(spins + 1, P(0));
        std::fill(buffer[1] + lo, buffer[1] + hi, P(0));
        // While the level holds nothing (in both buffers) and nothing comes
        // up to it, a spin changes nothing in it: skipped.
        bool empty_now = std::all_of(buffer[0] + lo, buffer[0] + hi, [](P m) { return m == P(0); });
        bool empty_before = true;
        const std::size_t x_lo = block_cross[level_block[level]], x_hi = block_cross[level_block[level + 1]];
        for (std::size_t s = 0; s < spins; ++s) {
            wait_below(level, s + 1);
            bool quiet = empty_now && empty_before;
            for (std::size_t x = x_lo; x < x_hi && quiet; ++x) {
                quiet = inflow(x, s + 1) == P(0);
            }
            if (!quiet) {
                for (std::size_t b = level_block[level]; b < level_block[level + 1]; ++b) {
                    step(b, s);
                }
                merge(level, s);
                empty_before = empty_now;
                empty_now = own.live[s + 1] == P(0);
            }
            done[level].store(s + 1, std::memory_order_release);
        }
    };
    auto work = [&](unsigned) {
        for (std::size_t level; (level = next_level.fetch_add(1)) < levels;) {
            step_level(level);
        }
    };
    run_parallel(static_cast<unsigned>((std::min<std::size_t>)(requested_threads_, levels)), work);

    // Everything in level order, then by spin.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].sink < nt && group_mass[g].value() != P(0)) {
            terminal_mass[groups[g].sink].add(group_mass[g].value());
        }
    }
    BasicSum<P> gone;
    for (const LevelTotals &own : totals) {
        gone.add(own.dropped);
        rounding_units += own.rounding_units;
        state_spins += own.state_spins;
    }
    dropped += static_cast<double>(gone.value());
    // The masses at the target are in the buffer its parity picks.
    if (spins & 1) {
        cur_.swap(next_);
    }
    std::fill(next_.begin(), next_.end(), P(0));
    P last_live = 0;
    for (std::size_t s = 0; s <= spins; ++s) {
        BasicSum<P> stops, in_play;
        for (const LevelTotals &own : totals) {
            stops.add(own.stops[s]);
            in_play.add(own.live[s]);
        }
        record_stops(t0 + static_cast<std::int64_t>(s), stops.value());
        if (s > 0) {
            live_history_.push_back(static_cast<double>(in_play.value()));
        }
        last_live = in_play.value();
    }
    live = last_live;
    t = target;
}

template <class P>
void Stepper<P>::run_levels(std::int64_t target, bool until_percentiles) {
    // In chunks where the caller waits for the percentiles or a work cap,
    // and no longer than what lower levels pass up may take in memory.
    const double per_spin = static_cast<double>(plan_->slots + 1) * sizeof(P);
    const auto longest = static_cast<std::int64_t>((std::max)(1.0, kLevelInflowBytes / per_spin));
    const bool capped = work_cap < (std::numeric_limits<std::int64_t>::max)();
    while (t < target && live > P(0) && !(until_percentiles && p95_known()) && state_spins < work_cap) {
        std::int64_t chunk = (std::min)(target - t, longest);
        if (until_percentiles || capped) {
            chunk = (std::min)(chunk, static_cast<std::int64_t>(kSweepEvery));
        }
        step_levels(t + chunk);
    }
}

}  // namespace velmora::odds
