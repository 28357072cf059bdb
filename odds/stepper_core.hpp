// What both of the stepper's schedules (every state each spin, and one peak
// level across the spins) are made of: the results' weights, the gather of a
// state's or a stop's edges, the pieces a stop's edges are cut into by the
// block of their source, and their merge.
//
// Every figure is the same for every number of threads: the states are cut
// into blocks of a fixed size, each block's sums are taken in state order, and
// the blocks' sums are merged in a fixed order. Threads only decide who
// computes which blocks.
#pragma once

#include "rules/kinds.hpp"

#include "live_chain.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace velmora::odds {

// P(win) whatever the kind: every even chance covers as many pockets.
template <class P> constexpr P kWin = rules::win_chance<P>();
template <class P> constexpr P kLoss = rules::loss_chance<P>();

// The unit roundoff of P: every rounding of a normal number moves it by at
// most this share of itself.
template <class P> constexpr double kUnitRoundoff = static_cast<double>(std::numeric_limits<P>::epsilon() / 2);

// A sum of many terms is taken in plain sums of this many, added with
// compensation, so the rounding does not grow with their number: a state many
// states lead to (where a batch closes or the balance is back at its peak)
// or a stop gathers from hundreds or thousands. (Sums of 8 made the bound 2.5
// times smaller and the spin loop 1.5 times slower.) The completion's sums
// use the same length.
constexpr std::uint32_t kPlainRun = 32;

// Every gathered sum is within this many roundings of the exact sum of its
// exact products: two in each product (the weight's and its own), at most 31
// more in a plain sum of up to kPlainRun products, and where more lead in,
// those sums added with compensation (3 more), a stop's pieces added with
// compensation (3 more), and second-order terms below 1 for any count of
// edges an index can hold.
constexpr double kGatherRoundings = 40;

// The states are stepped in blocks of this many, whatever the number of
// threads: the figures depend on it.
constexpr std::size_t kStepBlock = 4096;

// The sum of cur[source] * weight over edges [first, end) where there are
// more than kPlainRun: plain sums of kPlainRun added with compensation;
// within each, four running sums (any order of a plain sum of kPlainRun
// makes at most kPlainRun - 1 roundings): one chain would wait on each
// addition's latency at every edge. Kept out of line: few states take it.
template <class P>
P gather_runs(const P *cur, const std::uint32_t *edges, std::uint32_t first, std::uint32_t end) {
    const P weight[2] = {kWin<P>, kLoss<P>};
    BasicSum<P> sum;
    for (std::uint32_t e = first; e < end;) {
        const std::uint32_t stop = (std::min)(end, e + kPlainRun);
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

// The sum of cur[source] * weight over edges [first, end), of which there are
// at least kAtLeast, taken without a branch on the count (most states have
// one or two, and a loop of varying length costs a mispredicted branch at
// most of them); past kPlainRun, gather_runs.
template <std::uint32_t kAtLeast = 0, class P>
inline P gather(const P *cur, const std::uint32_t *edges, std::uint32_t first, std::uint32_t end) {
    const P weight[2] = {kWin<P>, kLoss<P>};
    P m = 0;
    std::uint32_t e = first;
    if constexpr (kAtLeast > 0) {
        m = cur[edges[e] >> 1] * weight[edges[e] & 1];
        for (++e; e < first + kAtLeast; ++e) {
            m += cur[edges[e] >> 1] * weight[edges[e] & 1];
        }
    }
    if (end - first > kAtLeast) {
        if (end - first > kPlainRun) {
            return gather_runs(cur, edges, first, end);
        }
        for (; e < end; ++e) {
            m += cur[edges[e] >> 1] * weight[edges[e] & 1];
        }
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

// What one block of states did in one spin.
template <class P>
struct BlockSums {
    P live = 0, stopped = 0, dropped = 0;
    double rounding_units = 0;
    // The unit of work: a state stepped (its edges gathered) at one spin.
    // What `work_cap` counts, whichever schedule steps it.
    std::int64_t stepped = 0;
};

// A sink's edges cut into pieces by the block of their source, each gathered
// on its own by the thread of that block, right after the block's own states
// (the sources' masses are then at hand, where one sink's sources are
// scattered over all the states); a group, one sink's pieces of one rank,
// is merged in order.
struct Pieces {
    struct Piece {
        std::uint32_t sink, block, first, end;  // edges [first, end) of the sinks' list
    };
    struct Group {
        std::uint32_t sink, first, end;  // pieces [first, end) of `list`
    };
    std::vector<Piece> list;                 // by rank, then by sink, then by block
    std::vector<Group> groups;               // in the order of `list`
    std::vector<std::uint32_t> rank_group;   // rank r's groups: [rank_group[r], rank_group[r + 1])
    // Block b's pieces are by_block[block_piece[b] .. block_piece[b + 1]);
    // their masses are kept in that order (so that no two threads write one
    // cache line but at their blocks' edges), piece i's at slot[i].
    std::vector<std::uint32_t> block_piece, by_block, slot;
};

// The pieces of `sinks`: `block_of(source)` is the block of a source state,
// `rank_of(block)` which of `ranks` its pieces are merged with (the level
// loop merges each level's apart; the global loop has one rank).
template <class BlockOf, class RankOf>
Pieces cut_pieces(const Edges &sinks, std::size_t blocks, std::size_t ranks, BlockOf block_of, RankOf rank_of) {
    Pieces out;
    const std::size_t count = sinks.start.size() - 1;
    for (std::size_t s = 0; s < count; ++s) {
        for (std::uint32_t e = sinks.start[s]; e < sinks.start[s + 1]; ++e) {
            const auto b = static_cast<std::uint32_t>(block_of(sinks.edge[e] >> 1));
            if (e == sinks.start[s] || b != out.list.back().block) {
                out.list.push_back({static_cast<std::uint32_t>(s), b, e, e + 1});
            } else {
                out.list.back().end = e + 1;
            }
        }
    }
    using Piece = Pieces::Piece;
    if (ranks > 1) {
        std::stable_sort(out.list.begin(), out.list.end(),
                         [&](const Piece &a, const Piece &b) { return rank_of(a.block) < rank_of(b.block); });
    }
    out.rank_group.assign(ranks + 1, 0);
    for (std::size_t i = 0; i < out.list.size(); ++i) {
        const Piece &p = out.list[i];
        if (i == 0 || p.sink != out.list[i - 1].sink || rank_of(p.block) != rank_of(out.list[i - 1].block)) {
            out.groups.push_back({p.sink, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
            ++out.rank_group[static_cast<std::size_t>(rank_of(p.block)) + 1];
        } else {
            out.groups.back().end = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::partial_sum(out.rank_group.begin(), out.rank_group.end(), out.rank_group.begin());
    out.block_piece.assign(blocks + 1, 0);
    for (const Piece &p : out.list) {
        ++out.block_piece[p.block + 1];
    }
    std::partial_sum(out.block_piece.begin(), out.block_piece.end(), out.block_piece.begin());
    out.by_block.resize(out.list.size());
    out.slot.resize(out.list.size());
    std::vector<std::uint32_t> fill(out.block_piece.begin(), out.block_piece.end() - 1);
    for (std::size_t i = 0; i < out.list.size(); ++i) {
        const std::uint32_t k = fill[out.list[i].block]++;
        out.by_block[k] = static_cast<std::uint32_t>(i);
        out.slot[i] = k;
    }
    return out;
}

// Block b's pieces, gathered from the masses `cur` into their slots.
template <class P>
inline void gather_pieces(const Pieces &pieces, const std::uint32_t *edges, const P *cur, std::size_t b,
                          P *piece_mass) {
    for (std::uint32_t k = pieces.block_piece[b]; k < pieces.block_piece[b + 1]; ++k) {
        const Pieces::Piece &p = pieces.list[pieces.by_block[k]];
        piece_mass[k] = gather(cur, edges, p.first, p.end);
    }
}

// A group's pieces added in order, with compensation where there are more
// than one (three more roundings at most, within the gather's count).
template <class P>
inline P merged(const Pieces &pieces, const P *piece_mass, const Pieces::Group &g) {
    if (g.end - g.first == 1) {
        return piece_mass[pieces.slot[g.first]];
    }
    BasicSum<P> sum;
    for (std::uint32_t i = g.first; i < g.end; ++i) {
        sum.add(piece_mass[pieces.slot[i]]);
    }
    return sum.value();
}

}  // namespace velmora::odds
