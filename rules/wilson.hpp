// The Wilson score interval of a sampled share, at 95%.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velmora::rules {

inline constexpr double kZ95 = 1.959963984540054;  // two-sided 95% normal quantile

// (low, high) for k successes in n trials; (0, 1) when nothing was sampled.
inline std::pair<double, double> wilson(std::int64_t k, std::int64_t n) {
    if (n <= 0) {
        return {0.0, 1.0};
    }
    const double z = kZ95;
    double nn = static_cast<double>(n), p = static_cast<double>(k) / nn;
    double denominator = 1 + z * z / nn;
    double centre = (p + z * z / (2 * nn)) / denominator;
    double half = z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn)) / denominator;
    // At k = 0 (k = n) the interval's low (high) end is 0 (1) exactly; the
    // formula reaches it only up to rounding, which would print as 1.7e-16%.
    double low = k == 0 ? 0.0 : (std::max)(0.0, centre - half);
    double high = k == n ? 1.0 : (std::min)(1.0, centre + half);
    return {low, high};
}

}  // namespace velmora::rules
