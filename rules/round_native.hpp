// round(x, 2) of the interpreter, for a double, computed natively.
//
// The interpreter rounds the exact binary value of x to two decimals, ties to
// the even digit, and returns the double nearest to that decimal. This does the
// same with exact integer arithmetic, so hot loops can round without a call
// into the interpreter.
#pragma once

// The kernel's exactness rests on strict IEEE arithmetic: -ffast-math (or
// -Ofast; MSVC's /fp:fast) lets the compiler reassociate and drop the NaN and
// signed-zero cases.
#if defined(__FAST_MATH__) || defined(_M_FP_FAST)
#error "round_native needs strict floating-point arithmetic: build without -ffast-math / -Ofast / /fp:fast"
#endif

namespace velmora {

double round2_native(double x);

}  // namespace velmora
