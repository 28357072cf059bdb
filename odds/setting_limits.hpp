// How far the engine follows a setting exactly, and its words for a setting
// beyond that: one declaration for the module's settings reader and for the
// page's, which reads texts instead of interpreter objects.
#pragma once

#include <string>

namespace velmora::odds {

inline constexpr double kAmountLimit = 1125899906842624.0;  // 2^50: far inside the doubles' exact ints
inline constexpr long long kBatchCap = 1LL << 30;             // no run settles that many bets in one batch
inline constexpr long long kSpinCap = 1LL << 30;
inline constexpr long long kSessionRunsCap = 1000000;  // the most runs a session composes

inline std::string too_large_text(const char *name) {
    return std::string(name) + " is too large to follow exactly (at most 2**50)";
}

inline std::string not_finite_text(const char *name) { return std::string(name) + " must be a finite number"; }

inline std::string out_of_range_text(const char *name, long long lo, long long hi) {
    return std::string(name) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi);
}

inline constexpr const char *kNoChipText = "chips must hold at least one chip";

}  // namespace velmora::odds
