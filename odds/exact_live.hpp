// The live run's whole outcome distribution, by propagating probability over
// its state spin by spin.
#pragma once

#include "live_rules.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::odds {

struct Distribution {
    std::array<double, static_cast<int>(Outcome::Count)> outcomes{};
    std::array<double, static_cast<int>(Reason::Count)> reasons{};
    double expected_final_balance = 0;  // over the stopped mass
    double expected_spins = 0;
    std::int64_t median_spins = 0;
    std::int64_t p95_spins = 0;
    double error_bound = 0;  // mass still in play when the computation stopped
    std::int64_t states = 0;       // distinct run states reached that bet
    std::int64_t stop_states = 0;  // distinct run states reached where the run stops
    std::int64_t levels = 0;  // distinct (peak, cumulative loss) levels among them
    std::int64_t state_spins = 0;  // (state, spin) pairs with mass: the propagation's work
    std::int64_t spins_propagated = 0;
    std::int64_t completed_from = -1;  // the spin from which the levels finished the rest, or -1
    double build_seconds = 0, stepping_seconds = 0, completion_seconds = 0;
    bool capped = false;       // more states than the cap: nothing else is filled in
    bool work_capped = false;  // more state-spins than the work cap: nothing else is filled in  // more states than the cap: nothing else is filled in
};

// P(win) is 18/37 whatever the kind: every even chance covers 18 pockets.
constexpr double kWinProbability = 18.0 / 37.0;
constexpr double kLossProbability = 19.0 / 37.0;

// `tolerance`: how large the error bound may be when the mass still in play
// is finished level by level instead of spin by spin (0: spin by spin to the
// end, which is exact up to the budget).
// `threads`: 0 for all cores.
// `work_cap`: give up (work_capped) once this many state-spins have been
// propagated with the answer still open; 0 for no limit.
Distribution exact_live(const Rules &rules, std::int64_t state_cap, double tolerance, unsigned threads = 0,
                        std::int64_t work_cap = 0);

}  // namespace velmora::odds
