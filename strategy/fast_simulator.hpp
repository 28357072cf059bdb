// The spin simulator computed natively, for parameters where native arithmetic
// gives exactly what the interpreter gives.
//
// Exact ints that fit comfortably run in 64-bit ints (no rounding: round()
// hands an int back unchanged). Any float among the parameters runs the whole
// run in doubles: the interpreter mixes an int into float arithmetic by
// converting it exactly, and keeps int-only steps exact, both of which doubles
// reproduce while every int involved stays below 2^53. Anything else (bool,
// Fraction, Decimal, subclasses, big ints) is not native and takes the
// interpreter's path.
#pragma once

#include "interp.hpp"
#include "shared_generator.hpp"
#include "rules/simulator_rules.hpp"

namespace velmora::offline {

// The precomputed stakes and limits of one parameter set (the rules'
// OfflineTable): every run of that set uses the same values, so they are
// computed once, as the interpreter computes them.
struct NativeParameters {
    bool whole_numbers = false;   // true: `ints` is used, else `doubles`
    OfflineTable<long long> ints{};
    OfflineTable<double> doubles{};
};

// Fills `out` and answers true when all four parameters can run natively.
bool native_parameters(py::handle base_unit, py::handle initial_balance, py::handle goal,
                       py::handle max_loss, NativeParameters &out);

// One run drawing from the generator object itself, one getrandbits(6) call
// per draw, so the interpreter keeps the state throughout.
Verdict simulate_drawing_from(const NativeParameters &parameters, const SharedGenerator &generator);

// `runs` runs on a native copy of the generator's state, read once before and
// written back once after; answers how many reached the goal.
long long count_goal_reached(const NativeParameters &parameters, const SharedGenerator &generator,
                             long long runs);

}  // namespace velmora::offline
