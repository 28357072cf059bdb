#include "round_native.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora {

double round2_native(double x) {
    // From 2^50 on a double is a multiple of 1/4, so 100*x is whole and x is
    // already its own two-decimal value; infinities and NaN come back as well.
    if (!(std::fabs(x) < 0x1p50)) {
        return x;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int exponent_field = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;  // subnormal
    if (exponent_field != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = exponent_field - 1075;
    }
    // |x| = mantissa * 2^exponent exactly, with exponent <= -3 below 2^50, so
    // 100*|x| = scaled / 2^shift with scaled < 2^60: no overflow.
    const std::uint64_t scaled = mantissa * 100;
    const int shift = -exponent;
    std::uint64_t cents = 0;  // 100*|x| rounded half to even
    if (shift < 64) {
        cents = scaled >> shift;
        const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && (cents & 1) != 0)) {
            ++cents;
        }
    }  // else scaled < 2^60 is below half of 2^shift: cents stays 0
    double magnitude = 0.0;
    if (cents <= (std::uint64_t{1} << 53)) {
        // cents is exact as a double, and the division is correctly rounded.
        magnitude = static_cast<double>(cents) / 100.0;
    } else {
        // Here the result is at least 2^46, so doubles are 2^-6 apart or more
        // and every rounding boundary is a multiple of 2^-7. The fraction r/100
        // is either exact (r = 0, 25, 50, 75) or at least 1/3200 away from any
        // such boundary, far more than the error of r/100.0: the sum rounds to
        // the double nearest to cents/100.
        const std::uint64_t whole = cents / 100;
        const std::uint64_t rest = cents % 100;
        magnitude = static_cast<double>(whole) + static_cast<double>(rest) / 100.0;
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace velmora
