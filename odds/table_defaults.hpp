// The simulated table's defaults, the demo's amounts and the engine's own
// options: the one place they are stated. The module's signatures, its DEFAULTS, the host tools' options
// and their help, and the page's form are all made from here; the strategy's
// own defaults (batches, divisor, kind) stay with its settings step in
// rules/settings.hpp.
#pragma once

namespace velmora::odds::defaults {

inline constexpr long long kBaseUnit = 1;
inline constexpr long long kBalance = 100;
inline constexpr long long kGoal = 10;
inline constexpr long long kMaxLoss = 50;
inline constexpr long long kChips[] = {1, 5, 10, 25, 100};
inline constexpr long long kMaxBet = 2000;
inline constexpr long long kTableSpins = 2000;

// How far the engine goes exactly, and its sampled fallback.
inline constexpr long long kStateCap = 10000000;
inline constexpr double kTolerance = 1e-15;
inline constexpr long long kFallbackRuns = 200000;  // also monte_carlo()'s runs
inline constexpr long long kSeed = 1;
inline constexpr long long kAlongStateCap = 5000000;  // p_won_along keeps about 55 bytes a state

}  // namespace velmora::odds::defaults
