// The live run's whole outcome distribution, computed without sampling.
//
// How it is split: live_chain finds and numbers the reachable states;
// live_stepper propagates probability spin by spin (over all the states, or
// one level at a time in live_level_stepper by level_plan's plan, both made
// of stepper_core); live_levels finishes the mass still in play one peak
// level at a time; exact_live.cpp is the driver, which decides when to
// switch from one to the other.
//
// What all of them rely on:
// - Amounts are the interpreter's values as doubles, computed in the run's
//   own order of operations, so a state is its exact bits.
// - The peak never falls: a bet's result stays in its level or goes to a
//   later one. States are numbered level by level (peak ascending), within a
//   level by cumulative loss, then in the order they were found, so most
//   edges point forward.
// - Masses are never negative, and the total mass in play never grows: what
//   leaves the states goes to a stop, and each stop's mass is counted once.
// - The table's spin budget is the only thing that depends on the spin
//   count; the level completion leaves it out and bounds what it could
//   change.
#pragma once

#include "simulated_table.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::odds {

struct Distribution {
    std::array<double, static_cast<int>(Outcome::Count)> outcomes{};
    std::array<double, static_cast<int>(Reason::Count)> reasons{};
    // What rounding the figures to doubles left: zero unless computed in a wider type.
    std::array<double, static_cast<int>(Outcome::Count)> outcomes_low{};
    std::array<double, static_cast<int>(Reason::Count)> reasons_low{};
    double expected_final_balance = 0;  // over the stopped mass
    // The final balance less the start, averaged the same way but summed
    // from each stop's own change: the difference of two large expected
    // balances would cancel most of its digits.
    double expected_change = 0;
    // The final balance's distribution over the stops: (balance, probability)
    // by balance ascending, equal balances merged, none without mass. Each probability, and any
    // sum of them, is within the error bound: what the bound counts is mass
    // that would have reached some stop, so it moves any set of stops by at
    // most its size.
    std::vector<std::pair<double, double>> final_balances;
    bool final_balances_int = true;  // the balances are ints to the interpreter (else floats)
    double expected_spins = 0;
    std::int64_t median_spins = 0;
    std::int64_t p95_spins = 0;
    // No probability is further than this from its true value: what was left
    // out, dropped, or could have closed at the table's budget, and rounding.
    double error_bound = 0;
    std::int64_t states = 0;       // distinct run states reached that bet
    std::int64_t stop_states = 0;  // distinct run states reached where the run stops
    std::int64_t levels = 0;  // distinct peaks among them: the levels solved one after another
    std::int64_t state_spins = 0;  // states stepped, each at each spin it was: the propagation's work
    std::int64_t spins_propagated = 0;
    std::int64_t completed_from = -1;  // the spin from which the levels finished the rest, or -1
    std::int64_t stepped_by_levels_from = -1;  // the spin from which it stepped one level at a time, or -1
    double build_seconds = 0, stepping_seconds = 0, completion_seconds = 0;
    bool capped = false;       // more states than the cap: nothing else is filled in
    bool work_capped = false;  // more state-spins than the work cap: nothing else is filled in
};

// `tolerance`: how large the error bound may be when the mass still in play
// is finished level by level instead of spin by spin (0: spin by spin to the
// end, which is exact up to the budget).
// `threads`: 0 for all cores.
// `work_cap`: give up (work_capped) once this many state-spins (a state
// stepped at one spin) have been propagated with the answer still open; 0
// for no limit.
Distribution exact_live(const RunSetup &setup, std::int64_t state_cap, double tolerance, unsigned threads = 0,
                        std::int64_t work_cap = 0);

// The same with every probability in long double (the amounts stay doubles):
// where long double is wider, it shows how far the doubles' rounding went.
// `by_levels` false keeps to the spin-by-spin loop over all states where the
// table's budget matters, which checks the level-by-level one.
Distribution exact_live_wide(const RunSetup &setup, std::int64_t state_cap, double tolerance, unsigned threads = 0,
                             bool by_levels = true);

}  // namespace velmora::odds
