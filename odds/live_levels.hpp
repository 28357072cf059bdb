// The level completion: what the mass still in play goes on to do if the
// table never closed, solved one peak level at a time, and a bound on what
// the table's closing could still change.
#pragma once

#include "level_order.hpp"
#include "live_chain.hpp"

#include <cstdint>
#include <vector>

namespace velmora::odds {

// Within a level the expected visits solve x = b + x Q, with b what flows
// in; what leaves goes to later levels or to the stops.
template <class P>
struct Completion {
    std::vector<BasicSum<P>> terminal_mass;
    P visits = 0;          // bets still to come
    double residual = 0;   // mass left unsolved or dropped as negligible: part of the error bound
    // Bounds what rounding changed, in units of the unit roundoff: each mass
    // passed on is within a few roundings of itself from its exact value.
    double rounding_units = 0;
    bool converged = true;
    std::int64_t sweeps = 0, swept = 0;
};

// Solved directly in `order` (level_order(c)) where it applies: then nothing
// is left unsolved and the solution's residual is part of its rounding.
// Else by sweeps, with `precision`: each level is solved until what still
// waits in it is at most this share of what flowed in, or at most its even
// share of `allowance` (a total for all the levels; 0 for none); the rest is
// the residual.
template <class P>
Completion<P> complete(const Chain &c, const LevelOrder &order, const std::vector<P> &start_mass, double precision,
                       double allowance);

// A bound, that holds whatever the rounding, on the mass still in play
// `left` spins after `mass` (+infinity when none could be shown with this z).
//
// With z > 1, h(j) = sum over k of z^k times the chance that a run from j is
// still in play k spins later solves h = 1 + z Q h; so the mass still in play
// after `left` spins is at most (mass . h) / z^left. Any y >= 1 + z Q y
// (checked state by state, with room for the check's own rounding) is at
// least h, so (mass . y) / z^left is the bound; y is found by solving for h
// level by level (latest first: directly in `order` where it applies, else
// by sweeps) and raising it slightly.
template <class P>
double budget_bound(const Chain &c, const LevelOrder &order, const std::vector<P> &mass, double z, std::int64_t left);

// That y, state by state, or nothing when none was found with this z. With
// z >= 1 it is also at least the expected number of bets from each state.
std::vector<double> certified_visits(const Chain &c, const LevelOrder &order, double z);

// P(Won) from every state if the table never closed, solved level by level
// like the visits. `residual` bounds how far the solution is from solving
// v = r + Q v (rounding of that check included); the true value from state j
// is then within residual * (bets expected from j) of p[j].
struct WonChances {
    std::vector<double> p;
    double residual = 0;
};
WonChances won_chances(const Chain &c, const LevelOrder &order, const RunSetup &setup);

}  // namespace velmora::odds
