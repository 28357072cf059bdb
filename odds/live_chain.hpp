// The live run's reachable states, found from the start and numbered for the
// solvers: level by level (peak ascending), within a level by cumulative loss,
// then in the order they were found.
#pragma once

#include "simulated_table.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::odds {

// Where a bet's result leads when the run stops there.
struct Terminal {
    Reason reason;
    double balance;
};

// Mixes every bit of a run point's exact amounts and counts.
struct PointHash {
    std::size_t operator()(const RunPoint &p) const;
};

// A successor is a state (>= 0) or a terminal, coded as -1 - its number.
inline bool is_state(std::int32_t to) { return to >= 0; }
inline std::size_t terminal_of(std::int32_t to) { return static_cast<std::size_t>(-1 - to); }

struct Chain {
    std::size_t n = 0;
    std::int32_t start = 0;  // a state, or a terminal when the run stops at once
    std::vector<RunPoint> points;  // kept only when asked for
    std::vector<std::int32_t> win_to, loss_to;  // successors; 0 (unused) where maximum_stop is set
    std::vector<std::int32_t> maximum_stop;     // terminal of a stake above the table's maximum, or -1
    std::vector<std::int32_t> closed_terminal;  // terminal each state stops in when the table closes
    std::vector<Terminal> terminals;
    std::size_t stop_states = 0;           // distinct points where a run stops
    std::vector<std::size_t> level_start;  // level k holds states [level_start[k], level_start[k + 1])
    bool packed = false;  // found with packed keys, not by whole points
};

// How the states are found: with packed keys where every point fits them
// (falling back to whole points where one does not), or by whole points
// only. Both give the same chain; the second is there to show it.
enum class ChainBuild { Packed, WholePoints };

// Builds the chain; false (with `reached` set) when it has more states than
// `cap`. The states' points are kept only if `keep_points` (the solvers do
// not need them).
bool build_chain(const RunSetup &setup, std::int64_t cap, Chain &c, std::int64_t &reached, bool keep_points = false,
                 ChainBuild how = ChainBuild::Packed);

// Whether no edge goes back to an earlier level: what solving level by level needs.
bool edges_go_forward(const Chain &c);

// Edges into a list of sinks (states or stops), by sink: sink k's are
// edge[start[k] .. start[k + 1]), in the order of their sources. An edge is
// its source state times two, plus one for a loss.
struct Edges {
    std::vector<std::uint32_t> start, edge;
};

// The edges of the states that bet into each state (`into_states`) or into
// each stop. A state gets at least `at_least`, the missing ones from the slot
// past the states (edge 2n), which holds no mass.
Edges edges_into(const Chain &c, bool into_states, std::uint32_t at_least = 0);

// Masses below this are dropped, and counted in the error bound: far below
// any figure's precision, and slow to compute with once subnormal.
constexpr double kNegligible = 1e-280;

// A sum that keeps the low bits of many small terms added to a large total
// (Neumaier's compensated summation): the tails of the distribution are
// millions of tiny masses.
// The rounding error of s + x, exactly (Knuth's two-sum: no branch, which
// the hot loops mispredict half the time on masses of every size).
template <class P>
inline P sum_error(P s, P x, P t) {
    P z = t - s;
    return (s - (t - z)) + (x - z);
}

template <class P>
struct BasicSum {
    P s = 0, c = 0;
    void add(P x) {
        P t = s + x;
        c += sum_error(s, x, t);
        s = t;
    }
    P value() const { return s + c; }
};
using Sum = BasicSum<double>;

}  // namespace velmora::odds
