// The rules' number adapter over doubles (see rules/live_rules.hpp).
//
// Every amount of a live run is an int or a float of the interpreter. Ints
// below 2^53 are exact doubles and the interpreter's int-float mixing converts
// them exactly, so the run's expressions evaluated in doubles, in the same
// order, give bit for bit its values: + - * / are the same IEEE operations,
// round(x, 2) is the correctly rounded kernel (which leaves a whole number as
// it is, as round() leaves an int), and max() and the comparisons agree. What
// would leave that range is refused here (std::domain_error), where the
// interpreter would raise or keep an int too large for a double.
#pragma once

#include "rules/round_native.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace velmora::odds {

// A quotient that is not finite, where math.floor would raise.
struct NotFinite : std::domain_error {
    using std::domain_error::domain_error;
};

struct NativeNumbers {
    // Below this every int of the run is an exact double and so is every sum
    // or product of two of them.
    static constexpr double kExactLimit = 4503599627370496.0;  // 2^52

    double whole(long long k) const { return static_cast<double>(k); }
    std::int32_t count(std::int32_t k) const { return k; }
    double decimal(double d) const { return d; }
    double real(double x) const { return x; }
    // Set where every amount this adapter rounds is an int of the run (a
    // starting balance and chips that are ints): round() leaves an int as it
    // is, so the kernel's integer arithmetic is skipped.
    bool amounts_are_ints = false;

    double round2(double x) const { return amounts_are_ints ? x : round2_native(x); }

    // math.floor(x / chip), refused where math.floor would raise (a quotient
    // that is not finite) or where whole chips of this size leave the exact range.
    double floor_quotient(double x, double chip) const {
        double q = x / chip;
        if (!std::isfinite(q)) {
            throw NotFinite("a stake that is not a finite number");
        }
        double chips = std::floor(q);
        if (!(std::fabs(chips * chip) < kExactLimit)) {
            throw std::domain_error("a stake too large to follow exactly");
        }
        return chips;
    }

    double max2(double x, double y) const { return y > x ? y : x; }

    template <class X, class Y> bool lt(const X &x, const Y &y) const { return x < y; }
    template <class X, class Y> bool le(const X &x, const Y &y) const { return x <= y; }
    template <class X, class Y> bool gt(const X &x, const Y &y) const { return x > y; }
    template <class X, class Y> bool ge(const X &x, const Y &y) const { return x >= y; }
    template <class X, class Y> bool eq(const X &x, const Y &y) const { return x == y; }
};

// The wheel's results as whole numbers, for judging a kind.
struct WheelNumbers {
    long long whole(long long k) const { return k; }
    // The interpreter's %: the remainder takes the divisor's sign.
    long long mod(long long x, long long y) const {
        long long r = x % y;
        return (r != 0 && ((r < 0) != (y < 0))) ? r + y : r;
    }
    bool le(long long x, long long y) const { return x <= y; }
    bool eq(long long x, long long y) const { return x == y; }
};

}  // namespace velmora::odds
