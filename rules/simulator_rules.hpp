// The fixed betting system of the spin simulator: eight straight-up numbers
// and the 27-step stake progression.
#pragma once

namespace velmora::offline {

inline constexpr int kWinningNumbers[8] = {8, 11, 17, 20, 27, 30, 31, 34};

inline constexpr int kProgressionLength = 27;
inline constexpr long long kProgression[kProgressionLength] = {
    1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485};

// One bit per pocket 0..36 that the system bets on.
inline constexpr unsigned long long kWinningMask = (1ULL << 8) | (1ULL << 11) | (1ULL << 17) | (1ULL << 20) |
                                                   (1ULL << 27) | (1ULL << 30) | (1ULL << 31) | (1ULL << 34);

inline bool is_winning_number(unsigned pocket) { return pocket < 64 && ((kWinningMask >> pocket) & 1ULL) != 0; }

}  // namespace velmora::offline
