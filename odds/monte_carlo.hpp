// Many simulated runs of the live rules, spread over threads: the fallback
// when a chain is too large to compute exactly.
#pragma once

#include "simulated_table.hpp"
#include "rules/wilson.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace velmora::odds {

struct Sampled {
    std::int64_t runs = 0;
    std::array<std::int64_t, static_cast<int>(Outcome::Count)> outcomes{};
    std::array<std::int64_t, static_cast<int>(Reason::Count)> reasons{};
    double mean_final_balance = 0;
    // The final balance less the start, summed run by run (compensated), and
    // the 95% interval of its mean from the runs' spread (normal approximation).
    double mean_change = 0;
    double change_low = 0, change_high = 0;
    double mean_spins = 0;
    std::int64_t median_spins = 0;
    std::int64_t p95_spins = 0;
};

// Run i of a given seed plays the same spins whatever the number of threads.
Sampled monte_carlo(const RunSetup &setup, std::int64_t runs, std::uint64_t seed, unsigned threads);

// The 95% Wilson score interval of `k` successes in `n` trials.
using rules::wilson;

}  // namespace velmora::odds
