/*
 * Turns the edges leading into each state of a chain into lists that can be worked through level
 * by level and block by block. Edges from lower levels are first moved in with the stops' edges,
 * then each state is filed by how many edges from its own level remain. Blocks are cut inside the
 * levels, the combined sinks are cut into pieces by source block, and the groups that end in a
 * state get slots. The steps share one plan and must keep their order, since each reads what the
 * earlier ones wrote.
 */
#include "level_plan.hpp"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <utility>

namespace velmora::odds {

namespace {

// Spreads the level boundaries out to one entry per state: level_start 0, 1, 4 gives 0, 1, 1. An
// empty level fills nothing.
std::vector<std::uint32_t> levels_of(const Chain &c) {
    std::vector<std::uint32_t> level_of(c.n);
    for (std::size_t level = 0; level + 1 < c.level_start.size(); ++level) {
        std::fill(level_of.begin() + static_cast<std::ptrdiff_t>(c.level_start[level]),
                  level_of.begin() + static_cast<std::ptrdiff_t>(c.level_start[level + 1]),
                  static_cast<std::uint32_t>(level));
    }
    return level_of;
}

// The lower levels' edges join the stops' edge list (each state a lower
// level leads to becomes a sink after the stops); each state keeps only its
// own level's, compacted in place, without the padding. A state's edges are
// in the order of their sources, so the lower levels' come first.
void split_cross(const Chain &c, const std::vector<std::uint32_t> &level_of, Edges &in, LevelPlan &plan) {
    // The split tests only for sources below the level's first state, so an edge from a later
    // level would be kept as if it were the state's own; the chain's edges must not go back to an
    // earlier level.
    const std::size_t n = c.n;
    std::vector<std::uint32_t> cross_end;  // where each cross state's lower levels' edges end
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t lo = c.level_start[level_of[j]];
        std::uint32_t e = in.start[j];
        while (e < in.start[j + 1] && (in.edge[e] >> 1) < lo) {
            ++e;
        }
        if (e > in.start[j]) {
            plan.cross.push_back(static_cast<std::uint32_t>(j));
            cross_end.push_back(e);
        }
    }
    Edges &sinks = plan.sinks;
    // Cross state x becomes sink stops + x. Its edges are copied out here because the compaction
    // below overwrites them.
    for (std::size_t x = 0; x < plan.cross.size(); ++x) {
        const std::uint32_t first = in.start[plan.cross[x]];
        sinks.edge.insert(sinks.edge.end(), in.edge.begin() + first, in.edge.begin() + cross_end[x]);
        sinks.start.push_back(static_cast<std::uint32_t>(sinks.edge.size()));
    }
    std::size_t x = 0;
    // in.start[j] is overwritten as the loop goes, so the old end of one state is carried along as
    // the old start of the next. The write index never passes the read index, which makes
    // compacting in place sound.
    std::uint32_t write = 0, read_end = in.start[0];
    for (std::size_t j = 0; j < n; ++j) {
        std::uint32_t read = read_end;
        read_end = in.start[j + 1];
        if (x < plan.cross.size() && plan.cross[x] == j) {
            read = cross_end[x++];
        }
        in.start[j] = write;
        for (; read < read_end; ++read) {
            // A source of n or above is padding, not a state.
            if ((in.edge[read] >> 1) < n) {
                in.edge[write++] = in.edge[read];
            }
        }
    }
    in.start[n] = write;
    in.edge.resize(write);
}

// The states by how many edges lead into them from their own level.
void sort_by_count(const Chain &c, Edges &in, LevelPlan &plan) {
    const std::size_t n = c.n;
    // The edge array is reused for the states with three or more edges; write stays at or behind
    // first, so no unread edge is lost.
    std::uint32_t write = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t first = in.start[j], end = in.start[j + 1];
        const auto state = static_cast<std::uint32_t>(j);
        if (end - first <= 1) {
            // A state with no edge of its own gets edge 2n, whose source is n, one past the last
            // state; whoever reads the source's value needs an entry there.
            plan.singles.push_back({state, end > first ? in.edge[first] : static_cast<std::uint32_t>(2 * n)});
        } else if (end - first == 2) {
            plan.pairs.push_back({state, {in.edge[first], in.edge[first + 1]}});
        } else {
            plan.manys.push_back({state, write, write + (end - first)});
            for (std::uint32_t e = first; e < end; ++e) {
                in.edge[write++] = in.edge[e];
            }
        }
    }
    in.edge.resize(write);
    in.edge.shrink_to_fit();
    plan.own_edges = std::move(in.edge);
    in = Edges();
}

// No block spans two levels: one of 2 * kStepBlock + 1 states gives three blocks, the last with a
// single state. An empty level gives none, so its entry in level_block equals the next one's.
void cut_blocks(const Chain &c, LevelPlan &plan) {
    const std::size_t levels = c.level_start.size() - 1;
    plan.level_block.assign(levels + 1, 0);
    for (std::size_t level = 0; level < levels; ++level) {
        plan.level_block[level] = static_cast<std::uint32_t>(plan.block_start.size());
        for (std::size_t j = c.level_start[level]; j < c.level_start[level + 1]; j += kStepBlock) {
            plan.block_start.push_back(static_cast<std::uint32_t>(j));
        }
    }
    plan.level_block[levels] = static_cast<std::uint32_t>(plan.block_start.size());
    // A closing entry, so that block b always ends at block_start[b + 1].
    plan.block_start.push_back(static_cast<std::uint32_t>(c.n));
}

// Where each block's share of each list starts.
void index_blocks(const std::vector<std::uint32_t> &maximum_states, LevelPlan &plan) {
    const std::size_t blocks = plan.blocks();
    for (auto *list : {&plan.block_cross, &plan.block_maximum, &plan.block_single, &plan.block_pair,
                       &plan.block_many}) {
        list->resize(blocks + 1);
    }
    auto first_of = [](const auto &list, std::uint32_t j) {
        using Item = typename std::decay_t<decltype(list)>::value_type;
        return static_cast<std::uint32_t>(
            std::lower_bound(list.begin(), list.end(), j, [](const Item &i, std::uint32_t k) { return i.state < k; }) -
            list.begin());
    };
    auto first_at = [](const std::vector<std::uint32_t> &list, std::uint32_t j) {
        return static_cast<std::uint32_t>(std::lower_bound(list.begin(), list.end(), j) - list.begin());
    };
    // The binary searches need every list ascending by state, maximum_states included, so they
    // must run before the sorts below. The last round looks up n and yields each list's size, the
    // end of the last block's share.
    for (std::size_t b = 0; b <= blocks; ++b) {
        const std::uint32_t j = plan.block_start[b];
        plan.block_single[b] = first_of(plan.singles, j);
        plan.block_pair[b] = first_of(plan.pairs, j);
        plan.block_many[b] = first_of(plan.manys, j);
        plan.block_cross[b] = first_at(plan.cross, j);
        plan.block_maximum[b] = first_at(maximum_states, j);
    }
    // Within a block, the states of one kind are gathered in the order of
    // their sources: the reads of the spin before then run forward through
    // memory, and the writes stay within the block.
    for (std::size_t b = 0; b < blocks; ++b) {
        // Only the order inside a block changes, so the shares just found still hold. States
        // without an edge carry 2n, above any real edge, and go last.
        std::sort(plan.singles.begin() + plan.block_single[b], plan.singles.begin() + plan.block_single[b + 1],
                  [](const auto &x, const auto &y) { return x.edge < y.edge; });
        std::sort(plan.pairs.begin() + plan.block_pair[b], plan.pairs.begin() + plan.block_pair[b + 1],
                  [](const auto &x, const auto &y) { return x.edge[0] < y.edge[0]; });
    }
}

// A counting sort by cross state. Groups that end in a stop take no slot and keep 0, which is also
// the first real slot's number, so the sink has to be checked before group_slot is used.
void assign_slots(LevelPlan &plan) {
    const auto &groups = plan.pieces.groups;
    const std::size_t nt = plan.stops;
    plan.group_slot.assign(groups.size(), 0);
    plan.cross_slot_start.assign(plan.cross.size() + 1, 0);
    for (const Pieces::Group &g : groups) {
        if (g.sink >= nt) {
            // Counts are stored one place up so that the running sum turns them into starts: cross
            // states with 2, 0 and 1 groups give 0, 2, 0, 1 and then 0, 2, 2, 3.
            ++plan.cross_slot_start[g.sink - nt + 1];
        }
    }
    std::partial_sum(plan.cross_slot_start.begin(), plan.cross_slot_start.end(), plan.cross_slot_start.begin());
    plan.cross_slots.resize(plan.cross_slot_start[plan.cross.size()]);
    std::vector<std::uint32_t> fill(plan.cross_slot_start.begin(), plan.cross_slot_start.end() - 1);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].sink >= nt) {
            plan.group_slot[g] = static_cast<std::uint32_t>(plan.slots);
            plan.cross_slots[fill[groups[g].sink - nt]++] = static_cast<std::uint32_t>(plan.slots++);
        }
    }
}

}  // namespace

LevelPlan plan_levels(const Chain &c, Edges in, Edges stops, const std::vector<std::uint32_t> &maximum_states) {
    LevelPlan plan;
    // Taken before split_cross appends the cross states; from here on, a sink number of at least
    // stops means a state.
    plan.stops = stops.start.size() - 1;
    plan.sinks = std::move(stops);
    std::vector<std::uint32_t> level_of = levels_of(c);
    split_cross(c, level_of, in, plan);
    sort_by_count(c, in, plan);
    cut_blocks(c, plan);
    std::vector<std::uint32_t> block_level(plan.blocks());
    for (std::size_t level = 0; level < plan.levels(); ++level) {
        std::fill(block_level.begin() + plan.level_block[level], block_level.begin() + plan.level_block[level + 1],
                  static_cast<std::uint32_t>(level));
    }
    // A source's block follows from its offset in its level: at offset kStepBlock + 5 it lies in
    // the level's second block.
    auto block_of = [&](std::size_t source) {
        const std::size_t level = level_of[source];
        return plan.level_block[level] + (source - c.level_start[level]) / kStepBlock;
    };
    plan.pieces = cut_pieces(plan.sinks, plan.blocks(), plan.levels(), block_of,
                             [&](std::uint32_t b) { return block_level[b]; });
    // block_of reads this table, so its memory can be released only once the pieces are cut.
    std::vector<std::uint32_t>().swap(level_of);
    index_blocks(maximum_states, plan);
    assign_slots(plan);
    return plan;
}

}  // namespace velmora::odds
