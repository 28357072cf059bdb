// An order in which each level's equations can be solved directly instead of
// by sweeps. Within a level every cycle of the chain passes through a few
// states: the level's entry (every return of the balance to its peak goes
// there) and, inside a batch, the batch's first state (as many wins as
// losses start the batch over). Cut the edges into such a state from inside
// its strongly connected group and the rest points forward; the state's own
// value then follows from one division by what does not come back.
//
// The order is found from the graph alone: each level's strongly connected
// groups in topological order; in each, its lowest-numbered state as the
// pivot, and within what is left, the same once more. Where that does not
// make every group acyclic (a third nesting, or a pivot that does not cut
// the cycles), `ok` is false and the solvers sweep instead.
#pragma once

#include "live_chain.hpp"

#include <cstdint>
#include <vector>

namespace velmora::odds {

struct LevelOrder {
    struct Group {
        std::int32_t begin, end;  // positions [begin, end) in `order`; the pivot is at begin
        bool inner;               // nested in an outer group (its pivot's coefficient is column 2)
    };
    bool ok = false;
    std::vector<std::int32_t> order;     // position -> state; level k keeps positions [level_start[k], level_start[k + 1])
    std::vector<std::int32_t> position;  // state -> position
    std::vector<std::int32_t> pivot_of;  // state -> the group it is the pivot of, or -1
    std::vector<Group> groups;           // by end ascending, an inner group before its outer one

    // Whether the edge from `from` into `to` is cut: `to` is the pivot of a
    // group that holds `from`.
    bool cut(std::size_t from, std::size_t to) const {
        const std::int32_t g = pivot_of[to];
        if (g < 0) {
            return false;
        }
        const std::int32_t p = position[from];
        return p >= groups[static_cast<std::size_t>(g)].begin && p < groups[static_cast<std::size_t>(g)].end;
    }
};

// `threads`: how many threads share the levels (the order is the same for any).
LevelOrder level_order(const Chain &c, unsigned threads = 1);

}  // namespace velmora::odds
