// Rounds to single precision even where the compiler would keep excess precision
// (x87): the photo's rescaling and colour equations are defined in single precision.
#pragma once

#include <cfloat>

namespace krdx {
namespace wlt {

inline float Single(double value) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  return static_cast<float>(value);
#else
  volatile float stored = static_cast<float>(value);
  return stored;
#endif
}

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
// Float arithmetic is evaluated in single precision: each operation rounds once.
inline float Product(float a, float b) { return a * b; }
inline float Sum(float a, float b) { return a + b; }
inline float Difference(float a, float b) { return a - b; }
#else
// The exact result in double (a product of two floats fits), rounded once to single.
inline float Product(float a, float b) { return Single(static_cast<double>(a) * b); }
inline float Sum(float a, float b) { return Single(static_cast<double>(a) + b); }
inline float Difference(float a, float b) { return Single(static_cast<double>(a) - b); }
#endif

}  // namespace wlt
}  // namespace krdx
