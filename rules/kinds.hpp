// The six even chances: their names, in the order every test of a kind
// compares them, and which results win for each.
//
// Written over the number adapter as the live rules are (see live_rules.hpp),
// plus mod(x, y), the floor modulo of the interpreter's `%`.
#pragma once

#include <cstddef>

namespace velmora::rules {

inline constexpr int kKindCount = 6;
inline constexpr const char *kKinds[kKindCount] = {"red", "black", "even", "odd", "high", "low"};
enum Kind : int { kRed = 0, kBlack, kEven, kOdd, kHigh, kLow };

// The wheel: pockets 0 to 36, each as likely. Every even chance covers 18
// of them and zero none, so a bet on one wins 18 times in 37 whatever the kind.
inline constexpr int kPockets = 37;
inline constexpr long long kHighestNumber = kPockets - 1;
inline constexpr int kEvenChancePockets = 18;

inline constexpr long long kRedNumbers[kEvenChancePockets] = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
inline constexpr long long kBlackNumbers[kEvenChancePockets] = {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35};
inline constexpr long long kLowFirst = 1, kLowLast = kEvenChancePockets;
inline constexpr long long kHighFirst = kLowLast + 1, kHighLast = kHighestNumber;

// The chance that an even-chance bet wins, in the probability type P.
template <class P>
constexpr P win_chance() {
    return P(kEvenChancePockets) / P(kPockets);
}
template <class P>
constexpr P loss_chance() {
    return P(kPockets - kEvenChancePockets) / P(kPockets);
}

// The kind's number: the first of the six that `text` equals, compared in
// their order; -1 for none.
template <class A, class T>
int kind_number(const A &a, const T &text) {
    for (int k = 0; k < kKindCount; ++k) {
        if (a.eq(text, a.text(kKinds[k]))) {
            return k;
        }
    }
    return -1;
}

// Whether n equals one of the numbers, tested one by one in their order.
template <class A, class N, std::size_t Count>
bool is_one_of(const A &a, const N &n, const long long (&numbers)[Count]) {
    for (long long k : numbers) {
        if (a.eq(n, a.whole(k))) {
            return true;
        }
    }
    return false;
}

// Whether the result n wins for the kind. Zero and anything off the wheel
// (such as the -1 of an unreadable result) lose every kind; only then is the
// kind asked for its number (`kind_of()`, e.g. kind_number of a text). For red
// and black, `colour(n, kRed or kBlack)` judges: the host may have a test of
// its own, else kRedNumbers and kBlackNumbers tell.
template <class A, class N, class KindOf, class Colour>
bool wins(const A &a, const N &n, KindOf &&kind_of, Colour &&colour) {
    if (a.eq(n, a.whole(0))) {
        return false;
    }
    if (!(a.le(a.whole(0), n) && a.le(n, a.whole(kHighestNumber)))) {
        return false;
    }
    switch (kind_of()) {
    case kRed: return colour(n, kRed);
    case kBlack: return colour(n, kBlack);
    case kEven: return a.eq(a.mod(n, a.whole(2)), a.whole(0));
    case kOdd: return a.eq(a.mod(n, a.whole(2)), a.whole(1));
    case kHigh: return a.le(a.whole(kHighFirst), n) && a.le(n, a.whole(kHighLast));
    case kLow: return a.le(a.whole(kLowFirst), n) && a.le(n, a.whole(kLowLast));
    default: return false;
    }
}

}  // namespace velmora::rules
