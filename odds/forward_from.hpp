// P(Won) from a point of a replayed run by the forward engine: the mass of
// that one state, with its results read, stepped spin by spin up to the
// table's closing. The check of the curve along a run, from the other side.
#pragma once

#include "simulated_table.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::odds {

struct ForwardFrom {
    bool capped = false;
    // By asked spin: (P(Won), the bound on its error).
    std::vector<std::pair<double, double>> won;
};

// `spins`: counts of results read at which the replay of `results` bets.
// Throws std::invalid_argument for one at which it does not.
ForwardFrom p_won_forward(const RunSetup &setup, const std::vector<long long> &results,
                          const std::vector<std::int64_t> &spins, std::int64_t state_cap);

}  // namespace velmora::odds
