// The live run's odds as exact() answers them: the exact distribution, or,
// where the chain is too large to hold or to step through, the same rules
// sampled, with why.
#pragma once

#include "exact_live.hpp"
#include "monte_carlo.hpp"

#include <cstdint>
#include <string>

namespace velmora::odds {

// exact()'s limits, as the binding reads them.
struct OddsLimits {
    std::int64_t state_cap = 0;
    double tolerance = 0;
    unsigned threads = 0;       // 0: all cores
    std::int64_t work_cap = 0;  // 0: none
    std::int64_t fallback_runs = 0;
    std::uint64_t seed = 0;
};

struct OddsAnswer {
    bool sampled = false;
    Distribution exact;  // when sampled, only its state counts
    Sampled estimate;    // when sampled
    std::string why_sampled;
};

OddsAnswer exact_or_sampled(const RunSetup &setup, const OddsLimits &limits);

}  // namespace velmora::odds
