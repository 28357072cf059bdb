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
    return {(std::max)(0.0, centre - half), (std::min)(1.0, centre + half)};
}

}  // namespace velmora::rules
