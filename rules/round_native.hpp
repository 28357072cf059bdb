// round(x, 2) of the interpreter, for a double, computed natively.
//
// The interpreter rounds the exact binary value of x to two decimals, ties to
// the even digit, and returns the double nearest to that decimal. This does the
// same with exact integer arithmetic, so hot loops can round without a call
// into the interpreter.
#pragma once

namespace velmora {

double round2_native(double x);

}  // namespace velmora
