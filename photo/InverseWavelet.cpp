#include "photo/InverseWavelet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "photo/DecodeContext.h"
#include "photo/SinglePrecision.h"

namespace krdx {
namespace wlt {

namespace {

constexpr float kLowScale = 0.7071f;
constexpr float kHighScale = 1.4142f;

// Huge coefficients of a damaged photo saturate instead of overflowing.
int64_t Saturate(int64_t v) {
  return std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<int32_t>::min()),
                           std::numeric_limits<int32_t>::max());
}

int32_t ScaleBy(int32_t v, float factor) {
  const double product = Product(static_cast<float>(v), factor);
  // Halves away from zero; adding 0.5 to a single-precision value is exact in double.
  const double rounded = std::min(std::max(product + std::copysign(0.5, product), -2147483648.0),
                                   2147483647.0);
  return static_cast<int32_t>(rounded);  // truncation completes the rounding
}

// The lifting's floor divisions by 2 and 4 are right shifts: arithmetic for negative
// values on every compiler this builds with (and required to be from C++20 on).
static_assert((int64_t{-5} >> 1) == -3 && (-5 >> 1) == -3, "arithmetic right shift");

}  // namespace

int32_t ScaleLow(int32_t v) { return ScaleBy(v, kLowScale); }
int32_t ScaleHigh(int32_t v) { return ScaleBy(v, kHighScale); }

void SplitLine(const int32_t* src, int32_t* dst, int n, int32_t marker) {
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    dst[k] = src[2 * k];
    dst[half + k] = src[2 * k + 1];
  }
  // Runs of length one: a 1 whose neighbours are not 1.
  for (int s = 1; s < n; s += 2) {
    if (src[s] != 1 || src[s - 1] == 1 || (s + 1 < n && src[s + 1] == 1)) continue;
    if (dst[s / 2] == 0) {  // an isolated pixel at an odd position moves to the low half
      dst[s / 2] = 1;
      dst[half + s / 2] = marker;
    }
  }
}

void SplitLevel(Plane<int32_t>& plane, int level) {
  const int rows = plane.Rows() >> (level - 1);
  const int cols = plane.Cols() >> (level - 1);
  int32_t src[kMaxPadded];
  for (int r = 0; r < rows; ++r) {
    int32_t* line = plane.Row(r);
    for (int c = 0; c < cols; ++c) src[c] = line[c];
    SplitLine(src, line, cols, kRowMarker);
  }
  // Columns a block at a time, so that each plane row is read once per block.
  constexpr int kBlock = 16;
  int32_t column[kBlock][kMaxPadded];
  int32_t split[kBlock][kMaxPadded];
  for (int c0 = 0; c0 < cols; c0 += kBlock) {
    const int width = std::min(kBlock, cols - c0);
    for (int r = 0; r < rows; ++r) {
      const int32_t* line = plane.Row(r) + c0;
      for (int j = 0; j < width; ++j) column[j][r] = line[j];
    }
    for (int j = 0; j < width; ++j) SplitLine(column[j], split[j], rows, kColumnMarker);
    for (int r = 0; r < rows; ++r) {
      int32_t* line = plane.Row(r) + c0;
      for (int j = 0; j < width; ++j) line[j] = split[j][r];
    }
  }
}

void DecomposeMask(Plane<int32_t>& plane, int levels) {
  for (int level = 1; level <= levels; ++level) SplitLevel(plane, level);
}

namespace {

// Below this magnitude a run's values cannot leave the 32-bit range in one inverse
// (rescaled: < 2^28.5, after the low step < 2^29.1, after the high step < 2^30.1), so
// the common case runs without saturation and without 64-bit arithmetic.
constexpr int32_t kPlainBound = int32_t{1} << 28;

bool WithinPlainBound(const int32_t* values, int count) {
  bool within = true;
  for (int j = 0; j < count; ++j) within &= values[j] > -kPlainBound && values[j] < kPlainBound;
  return within;
}

// Round half away from zero of a single-precision value below 2^29 in magnitude: the
// truncation and the remainder are exact there.
int32_t RoundPlain(float p) {
  const int32_t t = static_cast<int32_t>(p);
  const float d = p - static_cast<float>(t);
  return t + (d >= 0.5f) - (d <= -0.5f);
}

template <typename T>
void PlaceRun(const int32_t* lo, const int32_t* hi, int phase, int n, T* z) {
  const int lowCount = (n + 1 - phase) / 2;
  const int highCount = n - lowCount;
  if (n < 3) {
    for (int j = 0; j < lowCount; ++j) z[phase + 2 * j] = lo[j];
    for (int j = 0; j < highCount; ++j) z[1 - phase + 2 * j] = hi[j];
  } else if (std::is_same<T, int32_t>::value) {
    for (int j = 0; j < lowCount; ++j) z[phase + 2 * j] = RoundPlain(Product(static_cast<float>(lo[j]), kLowScale));
    for (int j = 0; j < highCount; ++j) z[1 - phase + 2 * j] = RoundPlain(Product(static_cast<float>(hi[j]), kHighScale));
  } else {
    for (int j = 0; j < lowCount; ++j) z[phase + 2 * j] = ScaleLow(lo[j]);
    for (int j = 0; j < highCount; ++j) z[1 - phase + 2 * j] = ScaleHigh(hi[j]);
  }
}

// The two lifting steps on a run in sample order (low values at t + phase even); at an
// end of the run the one neighbour inside stands for both. Limit keeps 64-bit values
// in the 32-bit range; for 32-bit values it is the identity.
template <typename T, typename Limit>
void LiftRun(T* z, int phase, int n, Limit limit) {
  auto neighbours = [&](int t) {
    const T a = t > 0 ? z[t - 1] : z[t + 1];
    return a + (t + 1 < n ? z[t + 1] : a);
  };
  int t = phase;
  if (t == 0) {
    z[0] = limit(z[0] - ((neighbours(0) + 2) >> 2));
    t = 2;
  }
  for (; t + 1 < n; t += 2) z[t] = limit(z[t] - ((z[t - 1] + z[t + 1] + 2) >> 2));
  if (t < n) z[t] = limit(z[t] - ((neighbours(t) + 2) >> 2));
  t = 1 - phase;
  if (t == 0) {
    z[0] = limit(z[0] + (neighbours(0) >> 1));
    t = 2;
  }
  for (; t + 1 < n; t += 2) z[t] = limit(z[t] + ((z[t - 1] + z[t + 1]) >> 1));
  if (t < n) z[t] = limit(z[t] + (neighbours(t) >> 1));
}

}  // namespace

void InverseSegment(const int32_t* lo, const int32_t* hi, int phase, int n, int32_t* y) {
  if (n == 1) {
    y[0] = ScaleLow(lo[0]);
    return;
  }
  const int lowCount = (n + 1 - phase) / 2;
  if (WithinPlainBound(lo, lowCount) && WithinPlainBound(hi, n - lowCount)) {
    PlaceRun(lo, hi, phase, n, y);  // lifting in place, in 32 bits
    LiftRun(y, phase, n, [](int32_t v) { return v; });
    return;
  }
  int64_t z[kMaxPadded];
  PlaceRun(lo, hi, phase, n, z);
  LiftRun(z, phase, n, [](int64_t v) { return Saturate(v); });
  for (int i = 0; i < n; ++i) y[i] = static_cast<int32_t>(z[i]);
}

namespace {

// Rescaled values of a run (single-precision product, halves away from zero), written
// contiguously from out[1] so that the loop vectorises.
inline void ScaleInto(const int32_t* __restrict in, int count, float factor,
                      int32_t* __restrict out) {
  for (int j = 0; j < count; ++j) out[j + 1] = RoundPlain(Product(static_cast<float>(in[j]), factor));
}

inline void CopyInto(const int32_t* __restrict in, int count, int32_t* __restrict out) {
  for (int j = 0; j < count; ++j) out[j + 1] = in[j];
}

// InverseSegment for values already known to lie within kPlainBound. The low and high
// values are lifted in two separate contiguous arrays (each extended by one copy of its
// end value on both sides, which is the rule "at an end of the run the one neighbour
// inside stands for both"), then interleaved: the same 32-bit operations as LiftRun, in
// loops without dependencies between iterations.
inline void InverseSegmentPlain(const int32_t* lo, const int32_t* hi, int phase, int n, int32_t* y) {
  if (n == 1) {
    y[0] = RoundPlain(Product(static_cast<float>(lo[0]), kLowScale));
    return;
  }
  const int lowCount = (n + 1 - phase) / 2;
  const int highCount = n - lowCount;
  int32_t lows[kMaxPadded / 2 + 2];
  int32_t highs[kMaxPadded / 2 + 2];
  if (n >= 3) {
    ScaleInto(lo, lowCount, kLowScale, lows);
    ScaleInto(hi, highCount, kHighScale, highs);
  } else {
    CopyInto(lo, lowCount, lows);
    CopyInto(hi, highCount, highs);
  }
  highs[0] = highs[1];
  highs[highCount + 1] = highs[highCount];
  // Low value j sits between high values j - 1 and j (phase 0) or j and j + 1 (phase 1),
  // that is highs[j + phase] and highs[j + phase + 1] in the extended array.
  {
    const int32_t* __restrict h = highs + phase;
    int32_t* __restrict l = lows + 1;
    for (int j = 0; j < lowCount; ++j) l[j] = l[j] - ((h[j] + h[j + 1] + 2) >> 2);
  }
  lows[0] = lows[1];
  lows[lowCount + 1] = lows[lowCount];
  // High value k sits between low values k and k + 1 (phase 0) or k - 1 and k (phase 1).
  {
    const int32_t* __restrict l = lows + 1 - phase;
    int32_t* __restrict h = highs + 1;
    for (int k = 0; k < highCount; ++k) h[k] = h[k] + ((l[k] + l[k + 1]) >> 1);
  }
  for (int j = 0; j < lowCount; ++j) y[phase + 2 * j] = lows[j + 1];
  for (int k = 0; k < highCount; ++k) y[1 - phase + 2 * k] = highs[k + 1];
}

// The runs of one line; Plain: every value of the line's level lies within kPlainBound.
template <bool Plain>
void InverseRunsOf(const int32_t* v, int n, const LineRun* runs, int count, int32_t* x) {
  const int half = n / 2;
  for (int i = 0; i < n; ++i) x[i] = 0;  // positions outside every run: unused, kept 0
  for (int i = 0; i < count; ++i) {
    const int s = runs[i].start;
    const int length = runs[i].length;
    const int lowStart = length == 1 ? s / 2 : (s + 1) / 2;
    if (Plain) {
      InverseSegmentPlain(v + lowStart, v + half + s / 2, s % 2, length, x + s);
    } else {
      InverseSegment(v + lowStart, v + half + s / 2, s % 2, length, x + s);
    }
  }
}

}  // namespace

void RebuildLineMask(const int32_t* m, int n, int32_t marker, int32_t* mo) {
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    const int32_t h = m[half + k];
    const bool moved = h == marker;
    mo[2 * k] = moved ? 0 : m[k];
    mo[2 * k + 1] = moved ? 1 : h;
  }
}

int FindRuns(const int32_t* mo, int n, LineRun* runs) {
  int count = 0;
  for (int s = 0; s < n;) {
    if (mo[s] != 1) {
      ++s;
      continue;
    }
    int end = s;
    while (end < n && mo[end] == 1) ++end;
    runs[count++] = LineRun{static_cast<int16_t>(s), static_cast<int16_t>(end - s)};
    s = end;
  }
  return count;
}

void InverseRuns(const int32_t* v, int n, const LineRun* runs, int count, int32_t* x) {
  const int half = n / 2;
  for (int i = 0; i < n; ++i) x[i] = 0;  // positions outside every run: unused, kept 0
  for (int i = 0; i < count; ++i) {
    const int s = runs[i].start;
    const int length = runs[i].length;
    const int lowStart = length == 1 ? s / 2 : (s + 1) / 2;
    InverseSegment(v + lowStart, v + half + s / 2, s % 2, length, x + s);
  }
}

void InverseLine(const int32_t* v, const int32_t* m, int n, int32_t marker, int32_t* x,
                 int32_t* mo) {
  LineRun runs[kMaxPadded];
  RebuildLineMask(m, n, marker, mo);
  InverseRuns(v, n, runs, FindRuns(mo, n, runs), x);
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
    InverseLine(v, m, cols, kRowMarker, s.Row(r), w.Row(r));
  }
}

namespace {

void ClampIntoSamples(const Plane<int32_t>& s, int pictureRows, int pictureCols,
                      Plane<int32_t>& samples) {
  samples.Allocate(s.Rows(), s.Cols());
  for (int r = 0; r < pictureRows && r < s.Rows(); ++r) {
    for (int c = 0; c < pictureCols && c < s.Cols(); ++c) {
      samples(r, c) = std::min(std::max(s(r, c), 0), 255);
    }
  }
}

void CopyWhereDecomposed(const Plane<int32_t>& coefficients, const Plane<int32_t>& decomposed,
                         Plane<int32_t>& s) {
  s.Allocate(coefficients.Rows(), coefficients.Cols());
  for (int r = 0; r < s.Rows(); ++r) {
    for (int c = 0; c < s.Cols(); ++c) {
      if (decomposed(r, c) > 0) s(r, c) = coefficients(r, c);
    }
  }
}

// Records the runs of one line and writes its rebuilt mask back.
void PlanLine(int32_t* m, int n, int32_t marker, std::vector<LineRun>& runs,
              std::vector<int32_t>& first) {
  int32_t mo[kMaxPadded];
  LineRun found[kMaxPadded];
  RebuildLineMask(m, n, marker, mo);
  const int count = FindRuns(mo, n, found);
  first.push_back(static_cast<int32_t>(runs.size()));
  runs.insert(runs.end(), found, found + count);
  for (int i = 0; i < n; ++i) m[i] = mo[i];
}

// Whether every value of the level's active region lies within kPlainBound: then no run
// of the level can leave the 32-bit range (the rows read the columns' results, so the
// check is made again between the two directions).
// The test is a little stricter than kPlainBound (below 2^27 in magnitude) so that it is
// a plain OR reduction that vectorises; a region that fails it takes the per-run checks.
bool RegionWithinPlainBound(const Plane<int32_t>& s, int rows, int cols) {
  static_assert(kPlainBound == int32_t{1} << 28, "the reduction below assumes 2^28");
  uint32_t any = 0;
  for (int r = 0; r < rows; ++r) {
    const int32_t* __restrict line = s.Row(r);
    for (int c = 0; c < cols; ++c) {
      const uint32_t v = static_cast<uint32_t>(line[c]);
      any |= v ^ static_cast<uint32_t>(line[c] >> 31);  // |v| for v >= 0, |v| - 1 below
    }
  }
  return any < (uint32_t{1} << 27);
}

template <bool Plain>
void ApplyColumnsOf(Plane<int32_t>& s, int rows, int cols, const InversePlan::Level& plan) {
  constexpr int kBlock = 16;  // columns gathered together: each row is read once a block
  int32_t v[kBlock][kMaxPadded];
  int32_t x[kBlock][kMaxPadded];
  for (int c0 = 0; c0 < cols; c0 += kBlock) {
    const int width = std::min(kBlock, cols - c0);
    for (int r = 0; r < rows; ++r) {
      const int32_t* row = s.Row(r) + c0;
      for (int j = 0; j < width; ++j) v[j][r] = row[j];
    }
    for (int j = 0; j < width; ++j) {
      const int line = c0 + j;
      const int32_t begin = plan.first[line];
      InverseRunsOf<Plain>(v[j], rows, plan.runs.data() + begin, plan.first[line + 1] - begin, x[j]);
    }
    for (int r = 0; r < rows; ++r) {
      int32_t* row = s.Row(r) + c0;
      for (int j = 0; j < width; ++j) row[j] = x[j][r];
    }
  }
}

template <bool Plain>
void ApplyRowsOf(Plane<int32_t>& s, int rows, int cols, const InversePlan::Level& plan) {
  int32_t v[kMaxPadded];
  for (int r = 0; r < rows; ++r) {
    int32_t* row = s.Row(r);
    for (int c = 0; c < cols; ++c) v[c] = row[c];
    const int line = cols + r;
    const int32_t begin = plan.first[line];
    InverseRunsOf<Plain>(v, cols, plan.runs.data() + begin, plan.first[line + 1] - begin, row);
  }
}

}  // namespace

InversePlan PlanInverse(const Plane<int32_t>& decomposed, int levels) {
  InversePlan plan;
  plan.levels.resize(static_cast<std::size_t>(levels) + 1);
  Plane<int32_t> w = decomposed;
  constexpr int kBlock = 16;  // columns gathered together: each row is read once a block
  int32_t lines[kBlock][kMaxPadded];
  for (int level = levels; level >= 1; --level) {
    InversePlan::Level& out = plan.levels[level];
    const int rows = w.Rows() >> (level - 1);
    const int cols = w.Cols() >> (level - 1);
    out.first.reserve(static_cast<std::size_t>(rows + cols + 1));
    out.runs.reserve(static_cast<std::size_t>(rows + cols) * 2);
    for (int c0 = 0; c0 < cols; c0 += kBlock) {
      const int width = std::min(kBlock, cols - c0);
      for (int r = 0; r < rows; ++r) {
        const int32_t* row = w.Row(r) + c0;
        for (int j = 0; j < width; ++j) lines[j][r] = row[j];
      }
      for (int j = 0; j < width; ++j) PlanLine(lines[j], rows, kColumnMarker, out.runs, out.first);
      for (int r = 0; r < rows; ++r) {
        int32_t* row = w.Row(r) + c0;
        for (int j = 0; j < width; ++j) row[j] = lines[j][r];
      }
    }
    for (int r = 0; r < rows; ++r) PlanLine(w.Row(r), cols, kRowMarker, out.runs, out.first);
    out.first.push_back(static_cast<int32_t>(out.runs.size()));
  }
  return plan;
}

void InverseTransformPlanned(const Plane<int32_t>& coefficients, const Plane<int32_t>& decomposed,
                             const InversePlan& plan, Plane<int32_t>& s) {
  const int planeRows = s.Rows();
  const int planeCols = s.Cols();
  for (int r = 0; r < planeRows; ++r) {
    const int32_t* __restrict from = coefficients.Row(r);
    const int32_t* __restrict where = decomposed.Row(r);
    int32_t* __restrict to = s.Row(r);
    for (int c = 0; c < planeCols; ++c) {
      const int32_t value = from[c];  // read unconditionally, so that the loop vectorises
      to[c] = where[c] > 0 ? value : 0;
    }
  }
  const int levels = static_cast<int>(plan.levels.size()) - 1;
  for (int level = levels; level >= 1; --level) {
    const int rows = s.Rows() >> (level - 1);
    const int cols = s.Cols() >> (level - 1);
    if (RegionWithinPlainBound(s, rows, cols)) {
      ApplyColumnsOf<true>(s, rows, cols, plan.levels[level]);
    } else {
      ApplyColumnsOf<false>(s, rows, cols, plan.levels[level]);
    }
    if (RegionWithinPlainBound(s, rows, cols)) {
      ApplyRowsOf<true>(s, rows, cols, plan.levels[level]);
    } else {
      ApplyRowsOf<false>(s, rows, cols, plan.levels[level]);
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

void InverseTransform(const Plane<int32_t>& coefficients, const Plane<int32_t>& mask, int levels,
                      int pictureRows, int pictureCols, Plane<int32_t>& samples) {
  Plane<int32_t> decomposed;
  DecomposeShape(mask, levels, decomposed);
  Plane<int32_t> s;
  CopyWhereDecomposed(coefficients, decomposed, s);
  Plane<int32_t>& w = decomposed;  // the working mask starts as the decomposed mask
  for (int level = levels; level >= 1; --level) InverseLevel(s, w, level);
  ClampIntoSamples(s, pictureRows, pictureCols, samples);
}

}  // namespace wlt
}  // namespace krdx
