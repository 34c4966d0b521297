#include "photo/InverseWavelet.h"

#include <limits>

#include "photo/DecodeContext.h"
#include "photo/SinglePrecision.h"

namespace krdx {
namespace wlt {

namespace {

constexpr float kLowScale = 0.7071f;
constexpr float kHighScale = 1.4142f;

// Huge coefficients of a damaged photo saturate instead of overflowing.
int32_t Saturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t ScaleBy(int32_t v, float factor) {
  const double product = Product(static_cast<float>(v), factor);
  // Halves away from zero; adding 0.5 to a single-precision value is exact in double.
  const double rounded = product + (product >= 0 ? 0.5 : -0.5);
  if (rounded >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (rounded <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);  // truncation completes the rounding
}

// floor(v / 2^shift) for signed values.
int64_t FloorShift(int64_t v, int shift) {
  return v >= 0 ? v >> shift : -((-v + (int64_t{1} << shift) - 1) >> shift);
}

}  // namespace

int32_t ScaleLow(int32_t v) { return ScaleBy(v, kLowScale); }
int32_t ScaleHigh(int32_t v) { return ScaleBy(v, kHighScale); }

void SplitLine(const int32_t* src, int32_t* dst, int n, int32_t marker) {
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    dst[k] = src[2 * k];
    dst[half + k] = src[2 * k + 1];
  }
  for (int s = 0; s < n;) {
    if (src[s] != 1) {
      ++s;
      continue;
    }
    int end = s;
    while (end < n && src[end] == 1) ++end;
    if (end - s == 1 && dst[s / 2] == 0) {  // isolated pixel at an odd position
      dst[s / 2] = 1;
      dst[half + s / 2] = marker;
    }
    s = end;
  }
}

void SplitLevel(Plane<int32_t>& plane, int level) {
  const int rows = plane.Rows() >> (level - 1);
  const int cols = plane.Cols() >> (level - 1);
  int32_t src[kMaxPadded];
  int32_t dst[kMaxPadded];
  for (int r = 0; r < rows; ++r) {
    int32_t* line = plane.Row(r);
    for (int c = 0; c < cols; ++c) src[c] = line[c];
    SplitLine(src, dst, cols, kRowMarker);
    for (int c = 0; c < cols; ++c) line[c] = dst[c];
  }
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) src[r] = plane(r, c);
    SplitLine(src, dst, rows, kColumnMarker);
    for (int r = 0; r < rows; ++r) plane(r, c) = dst[r];
  }
}

void DecomposeMask(Plane<int32_t>& plane, int levels) {
  for (int level = 1; level <= levels; ++level) SplitLevel(plane, level);
}

void InverseSegment(const int32_t* lo, const int32_t* hi, int phase, int n, int32_t* y) {
  if (n == 1) {
    y[0] = ScaleLow(lo[0]);
    return;
  }
  const int lowCount = (n + 1 - phase) / 2;
  const int highCount = n - lowCount;
  int32_t low[kMaxPadded];
  int32_t high[kMaxPadded];
  for (int j = 0; j < lowCount; ++j) low[j] = n >= 3 ? ScaleLow(lo[j]) : lo[j];
  for (int j = 0; j < highCount; ++j) high[j] = n >= 3 ? ScaleHigh(hi[j]) : hi[j];
  // Sample t is low when t + phase is even; its index among its kind follows from t.
  auto highOf = [&](int t) { return static_cast<int64_t>(high[(t + phase - 1) / 2]); };
  for (int t = phase; t < n; t += 2) {
    const int64_t a = t - 1 >= 0 ? highOf(t - 1) : highOf(t + 1);
    const int64_t b = t + 1 < n ? highOf(t + 1) : a;
    y[t] = Saturate(low[(t + phase) / 2 - phase] - FloorShift(a + b + 2, 2));
  }
  for (int t = 1 - phase; t < n; t += 2) {
    const int64_t a = t - 1 >= 0 ? y[t - 1] : y[t + 1];
    const int64_t b = t + 1 < n ? y[t + 1] : a;
    y[t] = Saturate(high[(t + phase - 1) / 2] + FloorShift(a + b, 1));
  }
}

void InverseLine(const int32_t* v, const int32_t* m, int n, int32_t marker, int32_t* x,
                 int32_t* mo) {
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    const int32_t h = m[half + k];
    if (h == marker) {
      mo[2 * k] = 0;
      mo[2 * k + 1] = 1;
    } else {
      mo[2 * k] = m[k];
      mo[2 * k + 1] = h;
    }
  }
  for (int i = 0; i < n; ++i) x[i] = 0;
  for (int s = 0; s < n;) {
    if (mo[s] != 1) {
      ++s;
      continue;
    }
    int end = s;
    while (end < n && mo[end] == 1) ++end;
    const int length = end - s;
    const int lowStart = length == 1 ? s / 2 : (s + 1) / 2;
    InverseSegment(v + lowStart, v + half + s / 2, s % 2, length, x + s);
    s = end;
  }
}

void InverseLevel(Plane<int32_t>& s, Plane<int32_t>& w, int level) {
  const int rows = s.Rows() >> (level - 1);
  const int cols = s.Cols() >> (level - 1);
  int32_t v[kMaxPadded], m[kMaxPadded], x[kMaxPadded], mo[kMaxPadded];
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      v[r] = s(r, c);
      m[r] = w(r, c);
    }
    InverseLine(v, m, rows, kColumnMarker, x, mo);
    for (int r = 0; r < rows; ++r) {
      s(r, c) = x[r];
      w(r, c) = mo[r];
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      v[c] = s(r, c);
      m[c] = w(r, c);
    }
    InverseLine(v, m, cols, kRowMarker, x, mo);
    for (int c = 0; c < cols; ++c) {
      s(r, c) = x[c];
      w(r, c) = mo[c];
    }
  }
}

void DecomposeShape(const Plane<int32_t>& mask, int levels, Plane<int32_t>& decomposed) {
  decomposed.Allocate(mask.Rows(), mask.Cols());
  for (int r = 0; r < mask.Rows(); ++r) {
    for (int c = 0; c < mask.Cols(); ++c) decomposed(r, c) = mask(r, c) != 0 ? 1 : 0;
  }
  DecomposeMask(decomposed, levels);
}

void InverseTransformDecomposed(const Plane<int32_t>& coefficients,
                                const Plane<int32_t>& decomposed, int levels, int pictureRows,
                                int pictureCols, Plane<int32_t>& samples) {
  const int rows = coefficients.Rows();
  const int cols = coefficients.Cols();
  Plane<int32_t> s;
  s.Allocate(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (decomposed(r, c) > 0) s(r, c) = coefficients(r, c);
    }
  }
  Plane<int32_t> w = decomposed;  // the working mask starts as the decomposed mask
  for (int level = levels; level >= 1; --level) InverseLevel(s, w, level);
  samples.Allocate(rows, cols);
  for (int r = 0; r < pictureRows && r < rows; ++r) {
    for (int c = 0; c < pictureCols && c < cols; ++c) {
      const int32_t v = s(r, c);
      samples(r, c) = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
  }
}

void InverseTransform(const Plane<int32_t>& coefficients, const Plane<int32_t>& mask, int levels,
                      int pictureRows, int pictureCols, Plane<int32_t>& samples) {
  Plane<int32_t> decomposed;
  DecomposeShape(mask, levels, decomposed);
  InverseTransformDecomposed(coefficients, decomposed, levels, pictureRows, pictureCols, samples);
}

}  // namespace wlt
}  // namespace krdx
