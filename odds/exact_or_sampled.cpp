/*
 * Tries the exact distribution first and returns it alone when neither cap was hit; otherwise the
 * same setup goes to monte_carlo, and the answer carries the reason beside the estimate.
 */
#include "exact_or_sampled.hpp"

namespace velmora::odds {

OddsAnswer exact_or_sampled(const RunSetup &setup, const OddsLimits &limits) {
    OddsAnswer out;
    out.exact = exact_live(setup, limits.state_cap, limits.tolerance, limits.threads, limits.work_cap);
    if (!out.exact.capped && !out.exact.work_capped) {
        return out;
    }
    // Too many states to hold, or too much work asked for: the same rules, sampled.
    out.sampled = true;
    // The state cap is tested first, so it is the reason given when both flags are set.
    out.why_sampled = out.exact.capped ? "more than " + std::to_string(limits.state_cap) +
                                             " reachable states (the state cap): sampled instead"
                                       : "more than " + std::to_string(limits.work_cap) +
                                             " state-spins to propagate (the work cap): sampled instead";
    out.estimate = monte_carlo(setup, limits.fallback_runs, limits.seed, limits.threads);
    return out;
}

}  // namespace velmora::odds
