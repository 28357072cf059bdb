// The simulated table's defaults and the demo's amounts: the one place they
// are stated. The module's signatures, its DEFAULTS, the host tools' options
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

}  // namespace velmora::odds::defaults
