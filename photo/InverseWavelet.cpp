#include "photo/InverseWavelet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
  // SplitLine on every row and then every column, written as whole-line loops: an odd
  // position is moved when it is 1, the even one before it 0 and the even one after it
  // (none at the end) not 1.
  const int half = cols / 2;
  int32_t even[kMaxPadded / 2 + 1];
  int32_t odd[kMaxPadded / 2];
  for (int r = 0; r < rows; ++r) {
    int32_t* __restrict line = plane.Row(r);
    for (int k = 0; k < half; ++k) {
      even[k] = line[2 * k];
      odd[k] = line[2 * k + 1];
    }
    even[half] = 0;
    for (int k = 0; k < half; ++k) {
      const int32_t e = even[k], o = odd[k];
      const bool moved = (o == 1) & (e == 0) & (even[k + 1] != 1);
      line[k] = moved ? 1 : e;
      line[half + k] = moved ? kRowMarker : o;
    }
  }
  // Columns: low row k comes from rows 2k to 2k + 2, so the low rows can be written in
  // place in ascending order; the high rows wait in a buffer.
  const int halfRows = rows / 2;
  int32_t high[kMaxPadded / 2][kMaxPadded];
  static const int32_t kZeroLine[kMaxPadded] = {};
  for (int k = 0; k < halfRows; ++k) {
    const int32_t* e = plane.Row(2 * k);
    const int32_t* o = plane.Row(2 * k + 1);
    const int32_t* en = 2 * k + 2 < rows ? plane.Row(2 * k + 2) : kZeroLine;
    int32_t* low = plane.Row(k);  // may be e itself (k = 0): read before written
    int32_t* __restrict hi = high[k];
    for (int c = 0; c < cols; ++c) {
      const int32_t ev = e[c], ov = o[c];
      const bool moved = (ov == 1) & (ev == 0) & (en[c] != 1);
      hi[c] = moved ? kColumnMarker : ov;
      low[c] = moved ? 1 : ev;
    }
  }
  for (int k = 0; k < halfRows; ++k) {
    std::copy(high[k], high[k] + cols, plane.Row(halfRows + k));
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
  int32_t v[kMaxPadded] = {}, m[kMaxPadded] = {}, x[kMaxPadded], mo[kMaxPadded];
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

// Values of a level's active region below this magnitude take one direction of the
// level in plain 32-bit arithmetic (stricter than kPlainBound, so that the test is an OR
// reduction), or both directions: one direction takes magnitudes of at most X to at most
// 3X + 5, and 3 x 2^26 + 5 < 2^28.
constexpr uint32_t kOneDirectionBound = uint32_t{1} << 27;
constexpr uint32_t kTwoDirectionBound = uint32_t{1} << 26;
static_assert(kPlainBound == int32_t{1} << 28, "the bounds above assume 2^28");

// |v| for v >= 0 and |v| - 1 below, ORed: below 2^k only if every |v| is at most 2^k.
inline uint32_t MagnitudeBits(int32_t v) {
  return static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 31);
}

uint32_t RegionMagnitude(const Plane<int32_t>& s, int rows, int cols) {
  uint32_t any = 0;
  for (int r = 0; r < rows; ++r) {
    const int32_t* __restrict line = s.Row(r);
    for (int c = 0; c < cols; ++c) any |= MagnitudeBits(line[c]);
  }
  return any;
}

// RoundPlain in fewer operations: below 2^29 in magnitude, adding the float just below
// one half (with the value's sign) and truncating rounds halves away from zero (checked
// against RoundPlain for every such float).
inline int32_t RoundPlainFast(float p) {
  return static_cast<int32_t>(Sum(p, std::copysign(0.49999997f, p)));
}

inline int32_t Rescale(int32_t v, float factor) {
  return RoundPlainFast(Product(static_cast<float>(v), factor));
}

// The kernels below work on `count` lanes at once, each lane one position of a line: the
// lanes are the columns of a plane row in the column direction and the positions of a
// line's halves in the row direction. Every lane is computed and the flags select, so
// that the loops vectorise. In a run, even positions are low samples taking low value
// t / 2 and odd positions high samples taking high value t / 2; a run of length one
// takes the rescaled low value whatever its parity.

// The plain rescaled 5/3 inverse of every lane of a span, and the exact value of each
// exception lane afterwards. The kernels work on `count` lanes at once, each lane one
// position of a line: the lanes are the columns of a plane row in the column direction
// and the positions of a line's halves in the row direction. In a run, even positions are
// low samples taking low value t / 2, odd positions high samples taking high value t / 2;
// a run of length one takes the rescaled low value whatever its parity.

inline void PlacePlain(const int32_t* __restrict low, const int32_t* __restrict high, int count,
                       int32_t* __restrict even, int32_t* __restrict odd) {
  for (int j = 0; j < count; ++j) {
    even[j] = Rescale(low[j], kLowScale);
    odd[j] = Rescale(high[j], kHighScale);
  }
}

// PlacePlain and LiftEvenPlain in one loop, where the odd values before the even ones lie
// apart from them (the column direction). An interior position's neighbours are in its
// run, which is long, so their plain placed values are the right ones.
inline void PlaceLiftEvenPlain(const int32_t* __restrict low, const int32_t* __restrict high,
                               const int32_t* __restrict before, int count,
                               int32_t* __restrict even, int32_t* __restrict odd) {
  for (int j = 0; j < count; ++j) {
    const int32_t o = Rescale(high[j], kHighScale);
    odd[j] = o;
    even[j] = Rescale(low[j], kLowScale) - ((before[j] + o + 2) >> 2);
  }
}

// LiftOddPlain that also writes the even and odd values interleaved into out.
inline void LiftOddInterleave(int32_t* __restrict odd, const int32_t* __restrict even, int count,
                              int32_t* __restrict out) {
  for (int j = 0; j < count; ++j) {
    const int32_t e = even[j];
    const int32_t o = odd[j] + ((e + even[j + 1]) >> 1);
    odd[j] = o;
    out[2 * j] = e;
    out[2 * j + 1] = o;
  }
}

inline void LiftEvenPlain(int32_t* __restrict z, const int32_t* __restrict before,
                          const int32_t* __restrict after, int count) {
  for (int j = 0; j < count; ++j) z[j] -= (before[j] + after[j] + 2) >> 2;
}

inline void LiftOddPlain(int32_t* __restrict z, const int32_t* __restrict before,
                         const int32_t* __restrict after, int count) {
  for (int j = 0; j < count; ++j) z[j] += (before[j] + after[j]) >> 1;
}

using Exception = InversePlan::Exception;

inline int32_t PlaceEvenOne(int32_t low, unsigned code) {
  if ((code & InversePlan::kInside) == 0) return 0;
  return (code & InversePlan::kScale) != 0 ? Rescale(low, kLowScale) : low;
}

inline int32_t PlaceOddOne(int32_t low, int32_t high, unsigned code) {
  if ((code & InversePlan::kInside) == 0) return 0;
  if ((code & InversePlan::kFromLow) != 0) return Rescale(low, kLowScale);
  return (code & InversePlan::kScale) != 0 ? Rescale(high, kHighScale) : high;
}

// The neighbours' sum of a lifting step: at a run end the one neighbour inside stands for
// both.
inline int32_t NeighbourSum(unsigned code, int32_t before, int32_t after) {
  const int32_t x = (code & InversePlan::kUp) != 0 ? before : after;
  const int32_t y = (code & InversePlan::kDown) != 0 ? after : before;
  return x + y;
}

// Odd exceptions before the low step: their placed values, which the low step reads.
inline void PlaceOddExceptions(const Exception* ex, const Exception* end, const int32_t* low,
                               const int32_t* high, int32_t* odd) {
  for (; ex != end; ++ex) odd[ex->lane] = PlaceOddOne(low[ex->lane], high[ex->lane], ex->code);
}

// Even exceptions after the low step: placed and lifted again, exactly.
inline void FixEvenExceptions(const Exception* ex, const Exception* end, const int32_t* low,
                              const int32_t* before, const int32_t* after, int32_t* even) {
  for (; ex != end; ++ex) {
    const int j = ex->lane;
    const unsigned code = ex->code;
    const int32_t z = PlaceEvenOne(low[j], code);
    even[j] = (code & InversePlan::kLift) != 0 ? z - ((NeighbourSum(code, before[j], after[j]) + 2) >> 2) : z;
  }
}

// Odd exceptions after the high step: their placed value is the plain step undone.
inline void FixOddExceptions(const Exception* ex, const Exception* end, const int32_t* before,
                             const int32_t* after, int32_t* odd) {
  for (; ex != end; ++ex) {
    const int j = ex->lane;
    const unsigned code = ex->code;
    const int32_t z = odd[j] - ((before[j] + after[j]) >> 1);
    odd[j] = (code & InversePlan::kLift) != 0 ? z + (NeighbourSum(code, before[j], after[j]) >> 1) : z;
  }
}

const int32_t kZeroValues[kMaxPadded] = {};

// The column direction of a level, plane row by plane row. Output rows 2k and 2k + 1 come
// from low row k and high row half + k; the low rows are kept aside, and the high rows are
// overwritten only once read (row 2k + 1 is high row 2k + 1 - half, at most k).
void ColumnsPlain(Plane<int32_t>& s, const InversePlan& plan, const InversePlan::Level& at) {
  const int rows = at.rows;
  const int cols = at.cols;
  const int half = rows / 2;
  const InversePlan::Span* spans = plan.spans.data();
  const uint32_t* spanStarts = plan.spanStarts.data() + at.columnSpans;
  const uint32_t* starts = plan.lineStarts.data() + at.columnLines;
  const Exception* exceptions = plan.exceptions.data();
  auto first = [&](int r) { return exceptions + starts[r]; };
  int32_t low[kMaxPadded / 2][kMaxPadded];
  int32_t last[kMaxPadded];
  for (int k = 0; k < half; ++k) std::copy(s.Row(k), s.Row(k) + cols, low[k]);
  // The high step of pair k, once the low step of pair k + 1 is done.
  auto highStep = [&](int k, const int32_t* after) {
    int32_t* odd = s.Row(2 * k + 1);
    const int32_t* before = s.Row(2 * k);
    for (uint32_t i = spanStarts[k]; i < spanStarts[k + 1]; ++i) {
      const int f = spans[i].first;
      LiftOddPlain(odd + f, before + f, after + f, spans[i].end - f);
    }
    FixOddExceptions(first(2 * k + 1), first(2 * k + 2), before, after, odd);
  };
  for (int k = 0; k < half; ++k) {
    const int32_t* high = s.Row(half + k);
    if (2 * k + 1 == half + k) {  // the last pair writes its own high row
      std::copy(high, high + cols, last);
      high = last;
    }
    // Positions outside every run (outside the spans, or outside lanes within them) get
    // or keep values that the row direction reads only as neighbours of lanes it corrects;
    // they stay within the level's bound.
    int32_t* even = s.Row(2 * k);
    int32_t* odd = s.Row(2 * k + 1);
    // No position of the first row has one before it: any values stand in.
    const int32_t* before = k > 0 ? s.Row(2 * k - 1) : kZeroValues;
    for (uint32_t i = spanStarts[k]; i < spanStarts[k + 1]; ++i) {
      const int f = spans[i].first;
      PlaceLiftEvenPlain(low[k] + f, high + f, before + f, spans[i].end - f, even + f, odd + f);
    }
    PlaceOddExceptions(first(2 * k + 1), first(2 * k + 2), low[k], high, odd);
    FixEvenExceptions(first(2 * k), first(2 * k + 1), low[k], before, odd, even);
    if (k > 0) highStep(k - 1, even);
  }
  highStep(half - 1, s.Row(rows - 2));
}

// The row direction of a level. Only the last level's results are the samples, where
// positions outside every run are 0; before it, nothing reads those positions but as
// neighbours of corrected lanes, so they keep whatever values the level leaves there.
void RowsPlain(Plane<int32_t>& s, const InversePlan& plan, const InversePlan::Level& at,
               bool last) {
  const int rows = at.rows;
  const int cols = at.cols;
  const int half = cols / 2;
  const InversePlan::Span* spans = plan.spans.data();
  const uint32_t* spanStarts = plan.spanStarts.data() + at.rowSpans;
  const uint32_t* starts = plan.lineStarts.data() + at.rowLines;
  const Exception* exceptions = plan.exceptions.data();
  auto first = [&](int i) { return exceptions + starts[i]; };
  // Position k of a half at index k + 1; index 0 and half + 1: beyond the line, never
  // selected.
  int32_t evenLine[kMaxPadded / 2 + 2];
  int32_t oddLine[kMaxPadded / 2 + 2];
  int32_t* even = evenLine + 1;
  int32_t* odd = oddLine + 1;
  // Lanes outside the spans are read only as neighbours of lanes corrected afterwards; they
  // start at 0 and then keep earlier rows' values, all within the level's bound.
  std::fill(evenLine, evenLine + half + 2, 0);
  std::fill(oddLine, oddLine + half + 2, 0);
  for (int r = 0; r < rows; ++r) {
    int32_t* row = s.Row(r);
    const int32_t* lowValues = row;
    const int32_t* highValues = row + half;
    const uint32_t spanBegin = spanStarts[r];
    const uint32_t spanEnd = spanStarts[r + 1];
    if (spanBegin == spanEnd) {  // outside every run
      if (last) std::fill(row, row + cols, 0);
      continue;
    }
    for (uint32_t i = spanBegin; i < spanEnd; ++i) {
      const int f = spans[i].first;
      PlacePlain(lowValues + f, highValues + f, spans[i].end - f, even + f, odd + f);
    }
    PlaceOddExceptions(first(2 * r + 1), first(2 * r + 2), lowValues, highValues, odd);
    for (uint32_t i = spanBegin; i < spanEnd; ++i) {
      const int f = spans[i].first;
      LiftEvenPlain(even + f, odd - 1 + f, odd + f, spans[i].end - f);
    }
    FixEvenExceptions(first(2 * r), first(2 * r + 1), lowValues, odd - 1, odd, even);
    // The row's values are all read: it takes the results.
    if (last) std::fill(row, row + cols, 0);
    for (uint32_t i = spanBegin; i < spanEnd; ++i) {
      const int f = spans[i].first;
      LiftOddInterleave(odd + f, even + f, spans[i].end - f, row + 2 * f);
    }
    const Exception* oddFirst = first(2 * r + 1);
    const Exception* oddEnd = first(2 * r + 2);
    FixOddExceptions(oddFirst, oddEnd, even, even + 1, odd);
    for (const Exception* ex = oddFirst; ex != oddEnd; ++ex) row[2 * ex->lane + 1] = odd[ex->lane];
    if (last) {
      const uint32_t* outsideStarts = plan.outsideStarts.data() + at.rowLines + 2 * r;
      for (uint32_t i = outsideStarts[0]; i < outsideStarts[1]; ++i) row[2 * plan.outside[i]] = 0;
      for (uint32_t i = outsideStarts[1]; i < outsideStarts[2]; ++i) row[2 * plan.outside[i] + 1] = 0;
    }
  }
}

// One line by its codes with InverseSegment, which saturates huge values: the way of a
// level whose values may leave the 32-bit range.
void InverseCodedLine(const int32_t* v, const uint8_t* code, int n, int32_t* x) {
  const int half = n / 2;
  for (int i = 0; i < n; ++i) x[i] = 0;
  for (int p = 0; p < n; ++p) {
    if ((code[p] & InversePlan::kInside) == 0) continue;
    const int start = p;
    while ((code[p] & InversePlan::kDown) != 0) ++p;
    const int length = p - start + 1;
    const int lowStart = length == 1 ? start / 2 : (start + 1) / 2;
    InverseSegment(v + lowStart, v + half + start / 2, start % 2, length, x + start);
  }
}

// The codes of a line from its spans and exceptions.
void ExpandCodes(const InversePlan& plan, std::size_t spanLine, std::size_t exceptionLine, int n,
                 uint8_t* code) {
  std::fill(code, code + n, 0);
  for (uint32_t i = plan.spanStarts[spanLine]; i < plan.spanStarts[spanLine + 1]; ++i) {
    std::fill(code + plan.spans[i].first, code + plan.spans[i].end, InversePlan::kInterior);
  }
  for (uint32_t i = plan.lineStarts[exceptionLine]; i < plan.lineStarts[exceptionLine + 1]; ++i) {
    code[plan.exceptions[i].lane] = plan.exceptions[i].code;
  }
  for (uint32_t i = plan.outsideStarts[exceptionLine]; i < plan.outsideStarts[exceptionLine + 1];
       ++i) {
    code[plan.outside[i]] = 0;
  }
}

void ColumnsChecked(Plane<int32_t>& s, const InversePlan& plan, const InversePlan::Level& at) {
  const int rows = at.rows;
  const int cols = at.cols;
  uint8_t codes[kMaxPadded][kMaxPadded];
  for (int r = 0; r < rows; ++r) {
    ExpandCodes(plan, at.columnSpans + r / 2, at.columnLines + r, cols, codes[r]);
  }
  int32_t v[kMaxPadded] = {}, x[kMaxPadded];
  uint8_t code[kMaxPadded] = {};
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      v[r] = s(r, c);
      code[r] = codes[r][c];
    }
    InverseCodedLine(v, code, rows, x);
    for (int r = 0; r < rows; ++r) s(r, c) = x[r];
  }
}

void RowsChecked(Plane<int32_t>& s, const InversePlan& plan, const InversePlan::Level& at) {
  const int rows = at.rows;
  const int cols = at.cols;
  const int half = cols / 2;
  int32_t v[kMaxPadded] = {};
  uint8_t even[kMaxPadded / 2], odd[kMaxPadded / 2];
  uint8_t code[kMaxPadded] = {};
  for (int r = 0; r < rows; ++r) {
    ExpandCodes(plan, at.rowSpans + r, at.rowLines + 2 * r, half, even);
    ExpandCodes(plan, at.rowSpans + r, at.rowLines + 2 * r + 1, half, odd);
    for (int k = 0; k < half; ++k) {
      code[2 * k] = even[k];
      code[2 * k + 1] = odd[k];
    }
    std::copy(s.Row(r), s.Row(r) + cols, v);
    InverseCodedLine(v, code, cols, s.Row(r));
  }
}

// The code of a position from whether it and its neighbours one and two away (before:
// up, up2; after: down, down2) are inside.
inline uint8_t CodeOf(bool in, bool up, bool down, bool up2, bool down2, bool odd) {
  if (!in) return 0;
  if (!up && !down) {  // a run of length one
    return static_cast<uint8_t>(InversePlan::kInside | InversePlan::kScale |
                                (odd ? InversePlan::kFromLow : 0));
  }
  const bool pair = (up && !down && !up2) || (down && !up && !down2);
  return static_cast<uint8_t>(InversePlan::kInside | InversePlan::kLift |
                              (pair ? 0 : InversePlan::kScale) | (up ? InversePlan::kUp : 0) |
                              (down ? InversePlan::kDown : 0));
}

const uint8_t kNoMask[kMaxPadded] = {};

inline uint64_t Load8(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

// The top bit of every non-zero byte of word.
inline uint64_t NonZeroBytes(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return (((word & kLow7) + kLow7) | word) & ~kLow7;
}

// The index of the first byte marked in NonZeroBytes form (not 0).
inline int FirstMarkedByte(uint64_t marks) {
#if defined(__GNUC__)
  return __builtin_ctzll(marks) >> 3;
#else
  int i = 0;
  while ((marks & 0x80) == 0) {
    marks >>= 8;
    ++i;
  }
  return i;
#endif
}

// Gaps between spans shorter than this are closed (their lanes become exceptions): a
// span costs a loop set-up, an exception a few operations.
constexpr int kShortestGap = 8;

// Appends the spans of the lanes where code a or b (b may be a) is non-zero, a word of
// eight lanes at a time.
void AppendSpans(const uint8_t* a, const uint8_t* b, int n, std::vector<InversePlan::Span>& out) {
  const std::size_t firstOfLine = out.size();
  auto close = [&](int start, int end) {
    if (out.size() > firstOfLine && start - out.back().end < kShortestGap) {
      out.back().end = static_cast<uint8_t>(end);
    } else {
      out.push_back(InversePlan::Span{static_cast<uint8_t>(start), static_cast<uint8_t>(end)});
    }
  };
  bool inside = false;
  int start = 0;
  int j = 0;
  while (j < n) {
    if (j + 8 <= n) {
      const uint64_t marks = NonZeroBytes(Load8(a + j) | Load8(b + j));
      const uint64_t look = inside ? (~marks & 0x8080808080808080ull) : marks;
      if (look == 0) {
        j += 8;
        continue;
      }
      j += FirstMarkedByte(look);
    } else if (((a[j] | b[j]) != 0) == inside) {
      ++j;
      continue;
    }
    if (inside) {
      close(start, j);
    } else {
      start = j;
    }
    inside = !inside;
  }
  if (inside) close(start, n);
}

// The lanes of the spans that are not interior (bytes of 0 there, all ones elsewhere), a
// word of eight lanes at a time, with their codes (outside lanes apart).
template <typename CodeAt>
void CollectExceptions(const uint8_t* interior, const InversePlan::Span* span,
                       const InversePlan::Span* spansEnd, CodeAt codeAt,
                       std::vector<InversePlan::Exception>& out,
                       std::vector<uint8_t>& outsideLanes) {
  auto add = [&](int lane) {
    const uint8_t code = codeAt(lane);
    if (code == 0) {
      outsideLanes.push_back(static_cast<uint8_t>(lane));
    } else {
      out.push_back(InversePlan::Exception{static_cast<uint8_t>(lane), code});
    }
  };
  for (; span != spansEnd; ++span) {
    int j = span->first;
    for (; j + 8 <= span->end; j += 8) {
      uint64_t marks = NonZeroBytes(~Load8(interior + j));
      while (marks != 0) {
        add(j + FirstMarkedByte(marks));
        marks &= marks - 1;
      }
    }
    for (; j < span->end; ++j) {
      if (interior[j] == 0) add(j);
    }
  }
}

}  // namespace

InversePlan PlanInverse(const Plane<int32_t>& decomposed, int levels) {
  InversePlan plan;
  plan.levels.resize(static_cast<std::size_t>(levels) + 1);
  const int planeRows = decomposed.Rows();
  const int planeCols = decomposed.Cols();
  std::size_t total = 0;
  std::size_t lines = 1;
  std::size_t spans = 0;
  for (int level = levels; level >= 1; --level) {
    InversePlan::Level& out = plan.levels[level];
    out.rows = planeRows >> (level - 1);
    out.cols = planeCols >> (level - 1);
    total += 2 * static_cast<std::size_t>(out.rows) * out.cols;
    lines += 3 * static_cast<std::size_t>(out.rows);
    spans += 3 * (static_cast<std::size_t>(out.rows) + out.rows / 2);
  }
  plan.exceptions.reserve(total / 4);
  plan.lineStarts.reserve(lines);
  plan.outsideStarts.reserve(lines);
  plan.spans.reserve(spans);
  plan.spanStarts.reserve(lines);

  // The working mask (InverseLevel's W) in bytes: only the values 1 and the two markers
  // matter, every other value behaves as 0.
  uint8_t w[kMaxPadded * kMaxPadded];
  for (int r = 0; r < planeRows; ++r) {
    const int32_t* __restrict from = decomposed.Row(r);
    uint8_t* __restrict to = w + static_cast<std::size_t>(r) * planeCols;
    for (int c = 0; c < planeCols; ++c) {
      const int32_t v = from[c];
      // Values outside 0..255 would alias as bytes; like every value but 1 and the
      // markers, they behave as 0.
      to[c] = static_cast<uint8_t>(v & -static_cast<int32_t>((v >> 8) == 0));
    }
  }
  auto wRow = [&](int r) { return w + static_cast<std::size_t>(r) * planeCols; };
  uint8_t saved[kMaxPadded * kMaxPadded];
  // Whether each position of the level's lines is inside: bytes of all ones or 0.
  uint8_t ones[kMaxPadded][kMaxPadded];
  uint8_t interior[kMaxPadded];
  auto startSpans = [&] { plan.spanStarts.push_back(static_cast<uint32_t>(plan.spans.size())); };
  auto startLine = [&] {
    plan.lineStarts.push_back(static_cast<uint32_t>(plan.exceptions.size()));
    plan.outsideStarts.push_back(static_cast<uint32_t>(plan.outside.size()));
  };
  auto spansOf = [&](std::size_t i) {
    return std::make_pair(plan.spans.data() + plan.spanStarts[i],
                          i + 1 < plan.spanStarts.size() ? plan.spans.data() + plan.spanStarts[i + 1]
                                                         : plan.spans.data() + plan.spans.size());
  };
  for (int level = levels; level >= 1; --level) {
    InversePlan::Level& out = plan.levels[level];
    const int rows = out.rows;
    const int cols = out.cols;
    // Columns: RebuildLineMask on every column, row by row.
    for (int r = 0; r < rows; ++r) std::copy(wRow(r), wRow(r) + cols, saved + r * cols);
    const int halfRows = rows / 2;
    for (int k = 0; k < halfRows; ++k) {
      const uint8_t* __restrict lo = saved + k * cols;
      const uint8_t* __restrict hi = saved + (halfRows + k) * cols;
      uint8_t* __restrict even = wRow(2 * k);
      uint8_t* __restrict odd = wRow(2 * k + 1);
      uint8_t* __restrict evenOnes = ones[2 * k];
      uint8_t* __restrict oddOnes = ones[2 * k + 1];
      for (int c = 0; c < cols; ++c) {
        const uint8_t moved = static_cast<uint8_t>(-static_cast<int>(hi[c] == kColumnMarker));
        const uint8_t e = lo[c] & ~moved;
        const uint8_t o = (hi[c] & ~moved) | (1 & moved);
        even[c] = e;
        odd[c] = o;
        evenOnes[c] = static_cast<uint8_t>(-static_cast<int>(e == 1));
        oddOnes[c] = static_cast<uint8_t>(-static_cast<int>(o == 1));
      }
    }
    auto at = [&](int r) { return r >= 0 && r < rows ? ones[r] : kNoMask; };
    out.columnSpans = plan.spanStarts.size();
    for (int k = 0; k < halfRows; ++k) {
      startSpans();
      AppendSpans(ones[2 * k], ones[2 * k + 1], cols, plan.spans);
    }
    out.columnLines = plan.lineStarts.size();
    for (int r = 0; r < rows; ++r) {
      startLine();
      const uint8_t* __restrict m = ones[r];
      const uint8_t* __restrict up = at(r - 1);
      const uint8_t* __restrict down = at(r + 1);
      for (int c = 0; c < cols; ++c) interior[c] = m[c] & up[c] & down[c];
      const uint8_t* up2 = at(r - 2);
      const uint8_t* down2 = at(r + 2);
      const auto spans = spansOf(out.columnSpans + r / 2);
      CollectExceptions(
          interior, spans.first, spans.second,
          [&](int c) { return CodeOf(m[c] != 0, up[c] != 0, down[c] != 0, up2[c] != 0, down2[c] != 0, r % 2 == 1); },
          plan.exceptions, plan.outside);
    }
    // Rows: the same on every row, in the halves' order; position k of a half at k + 2.
    const int half = cols / 2;
    uint8_t even[kMaxPadded / 2 + 4] = {};
    uint8_t odd[kMaxPadded / 2 + 4] = {};
    uint8_t evenOnes[kMaxPadded / 2 + 4] = {};
    uint8_t oddOnes[kMaxPadded / 2 + 4] = {};
    uint8_t evenInterior[kMaxPadded / 2];
    uint8_t oddInterior[kMaxPadded / 2];
    out.rowSpans = plan.spanStarts.size();
    out.rowLines = plan.lineStarts.size();
    for (int r = 0; r < rows; ++r) {
      uint8_t* __restrict line = wRow(r);
      for (int k = 0; k < half; ++k) {
        const uint8_t h = line[half + k];
        const uint8_t moved = static_cast<uint8_t>(-static_cast<int>(h == kRowMarker));
        const uint8_t e = line[k] & ~moved;
        const uint8_t o = (h & ~moved) | (1 & moved);
        even[k + 2] = e;
        odd[k + 2] = o;
        evenOnes[k + 2] = static_cast<uint8_t>(-static_cast<int>(e == 1));
        oddOnes[k + 2] = static_cast<uint8_t>(-static_cast<int>(o == 1));
      }
      for (int k = 0; k < half; ++k) {
        line[2 * k] = even[k + 2];
        line[2 * k + 1] = odd[k + 2];
      }
      for (int k = 0; k < half; ++k) {
        evenInterior[k] = evenOnes[k + 2] & oddOnes[k + 1] & oddOnes[k + 2];
        oddInterior[k] = oddOnes[k + 2] & evenOnes[k + 2] & evenOnes[k + 3];
      }
      startSpans();
      AppendSpans(evenOnes + 2, oddOnes + 2, half, plan.spans);
      const auto spans = spansOf(out.rowSpans + r);
      startLine();
      CollectExceptions(
          evenInterior, spans.first, spans.second,
          [&](int k) {
            return CodeOf(evenOnes[k + 2] != 0, oddOnes[k + 1] != 0, oddOnes[k + 2] != 0,
                          evenOnes[k + 1] != 0, evenOnes[k + 3] != 0, false);
          },
          plan.exceptions, plan.outside);
      startLine();
      CollectExceptions(
          oddInterior, spans.first, spans.second,
          [&](int k) {
            return CodeOf(oddOnes[k + 2] != 0, evenOnes[k + 2] != 0, evenOnes[k + 3] != 0,
                          oddOnes[k + 1] != 0, oddOnes[k + 3] != 0, true);
          },
          plan.exceptions, plan.outside);
    }
  }
  startSpans();
  startLine();
  return plan;
}

void InverseTransformPlanned(const Plane<int32_t>& coefficients, const Plane<int32_t>& decomposed,
                             const InversePlan& plan, Plane<int32_t>& s) {
  const int planeRows = s.Rows();
  const int planeCols = s.Cols();
  const int levels = static_cast<int>(plan.levels.size()) - 1;
  if (levels <= 0) {  // no inverse: the coefficients where the decomposed mask has some
    for (int r = 0; r < planeRows; ++r) {
      const int32_t* __restrict from = coefficients.Row(r);
      const int32_t* __restrict where = decomposed.Row(r);
      int32_t* __restrict to = s.Row(r);
      for (int c = 0; c < planeCols; ++c) {
        const int32_t value = from[c];  // read unconditionally, so that the loop vectorises
        to[c] = where[c] > 0 ? value : 0;
      }
    }
    return;
  }
  // A level reads only positions whose working mask is 1, and those hold coefficients
  // where the decomposed mask is non-zero, so the coefficients can be taken as they are.
  uint32_t coefficientMagnitude = 0;
  for (int r = 0; r < planeRows; ++r) {
    const int32_t* __restrict from = coefficients.Row(r);
    int32_t* __restrict to = s.Row(r);
    for (int c = 0; c < planeCols; ++c) {
      to[c] = from[c];
      coefficientMagnitude |= MagnitudeBits(from[c]);
    }
  }
  // A bound of the magnitudes in the next level's active region. A level's two directions
  // take magnitudes of at most X to at most 9X + 20 (one direction to 3X + 5); where that
  // bound grows too large the region is measured instead.
  const uint64_t coefficientBound = uint64_t{coefficientMagnitude} + 1;
  uint64_t bound = coefficientBound;
  for (int level = levels; level >= 1; --level) {
    const InversePlan::Level& at = plan.levels[level];
    if (bound >= kTwoDirectionBound) bound = uint64_t{RegionMagnitude(s, at.rows, at.cols)} + 1;
    if (bound < kTwoDirectionBound) {
      ColumnsPlain(s, plan, at);
      RowsPlain(s, plan, at, level == 1);
      bound = std::max(9 * bound + 20, coefficientBound);
      continue;
    }
    if (RegionMagnitude(s, at.rows, at.cols) < kOneDirectionBound) {
      ColumnsPlain(s, plan, at);
    } else {
      ColumnsChecked(s, plan, at);
    }
    if (RegionMagnitude(s, at.rows, at.cols) < kOneDirectionBound) {
      RowsPlain(s, plan, at, level == 1);
    } else {
      RowsChecked(s, plan, at);
    }
    bound = kTwoDirectionBound;  // measured at the next level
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
