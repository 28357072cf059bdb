// What the stepper's level-by-level schedule (live_level_stepper.hpp) keeps:
// each state's own level's edges by their count, the stops' and the lower
// levels' edges in pieces, and where each block's share of them starts.
#pragma once

#include "stepper_core.hpp"

#include <cstdint>
#include <vector>

namespace velmora::odds {

struct LevelPlan {
    // A state with one edge from its own level (or none: its edge is the
    // slot past the states, which stays 0), with two, or with more (their
    // edges own_edges[first, end)). Each kind gathers in a loop of its own,
    // with no branch on the count: for most states it is one.
    struct Single {
        std::uint32_t state, edge;
    };
    struct Pair {
        std::uint32_t state, edge[2];
    };
    struct Many {
        std::uint32_t state, first, end;
    };
    std::vector<std::uint32_t> cross;  // the states a lower level leads to, ascending
    std::vector<Single> singles;
    std::vector<Pair> pairs;
    std::vector<Many> manys;
    std::vector<std::uint32_t> own_edges;
    // Blocks of kStepBlock states from each level's start: block b holds
    // [block_start[b], block_start[b + 1]), level k blocks
    // [level_block[k], level_block[k + 1]).
    std::vector<std::uint32_t> block_start, level_block;
    // A sink is a stop (its number) or a state some lower level leads to
    // (the stops' count plus its place in `cross`); pieces by block, ranked
    // by the level of their sources.
    Edges sinks;
    Pieces pieces;
    std::size_t stops = 0;  // the sinks below this are stops
    // Each block's first of each list: its states a lower level leads to,
    // its states that stop at the table's maximum (in the stepper's list of
    // them), and its singles, pairs and manys.
    std::vector<std::uint32_t> block_cross, block_maximum, block_single, block_pair, block_many;
    // What each level passes up to each state a lower level leads to, by
    // spin: one slot per group whose sink is such a state (group_slot), and
    // each such state's slots in level order (cross_slots[cross_slot_start[x]
    // .. cross_slot_start[x + 1])), so that its inflow is the same sum
    // whichever level finished first.
    std::vector<std::uint32_t> group_slot, cross_slots, cross_slot_start;
    std::size_t slots = 0;

    std::size_t blocks() const { return block_start.size() - 1; }
    std::size_t levels() const { return level_block.size() - 1; }
};

// The plan for chain `c`, whose edges all go forward (edges_go_forward):
// `in` the states' edges (at least two each, padded with the slot past the
// states), `stops` the stops', `maximum_states` the states that stop at the
// table's maximum, ascending. Takes the edge lists over.
LevelPlan plan_levels(const Chain &c, Edges in, Edges stops, const std::vector<std::uint32_t> &maximum_states);

}  // namespace velmora::odds
