// The level completion: what the mass still in play goes on to do if the
// table never closed, solved one peak level at a time.
#pragma once

#include "live_chain.hpp"

#include <cstdint>
#include <vector>

namespace velmora::odds {

// What the mass still in play goes on to do if the table never closed,
// found level by level: within a level the expected visits solve
// x = b + z x Q, with b what flows in; what leaves goes to later levels or
// stops. z = 1 gives where the mass ends and how many more spins it plays;
// z > 1 weights a run that goes on k more spins by z^k, which bounds the mass
// still in play after k spins by (sum of x) / z^k.
struct Completion {
    std::vector<Sum> terminal_mass;
    double visits = 0;    // bets still to come (z = 1)
    double residual = 0;  // mass left unsolved: part of the error bound
    bool converged = true;
    std::int64_t sweeps = 0, swept = 0;
};

// `precision`: each level is solved until what still waits in it is at most
// this share of what flowed in; the rest is the residual.
Completion complete(const Chain &c, const std::vector<double> &start_mass, double z, bool with_terminals,
                    double precision);

}  // namespace velmora::odds
