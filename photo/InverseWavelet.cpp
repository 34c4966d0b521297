#include "photo/InverseWavelet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "photo/DecodeContext.h"
#include "photo/Simd.h"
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
#if KRDX_PHOTO_SSE2
  __m128i wide = _mm_setzero_si128();
  auto magnitude = [](__m128i v) { return _mm_xor_si128(v, _mm_srai_epi32(v, 31)); };
#endif
  for (int r = 0; r < rows; ++r) {
    const int32_t* __restrict line = s.Row(r);
    int c = 0;
#if KRDX_PHOTO_SSE2
    for (; c + 8 <= cols; c += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + c));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + c + 4));
      wide = _mm_or_si128(wide, _mm_or_si128(magnitude(a), magnitude(b)));
    }
#endif
    for (; c < cols; ++c) any |= MagnitudeBits(line[c]);
  }
#if KRDX_PHOTO_SSE2
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide);
  any |= lanes[0] | lanes[1] | lanes[2] | lanes[3];
#endif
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

// The row direction's kernels work on short spans (a row has about one), so they take
// whole groups of four lanes and end with the group that ends the span, done again in
// part: each writes values computed only from arrays it does not write, so a lane done
// twice gets the same value twice.
template <typename Four, typename One>
inline void SpanLanes(int count, Four four, One one) {
  int j = 0;
  for (; j + 4 <= count; j += 4) four(j);
  if (j == count) return;
  if (count >= 4) {
    four(count - 4);
  } else {
    for (; j < count; ++j) one(j);
  }
}

#if KRDX_PHOTO_SSE2
inline __m128i Load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Rescale on four lanes, operation for operation.
// The product has the sign of v (the factors are positive; 0 x factor is +0), so the
// signed one half is made from v's bits, beside the conversion and the product.
inline __m128i Rescale4(__m128i v, float factor) {
  const __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(factor));
  const __m128i sign = _mm_and_si128(v, _mm_set1_epi32(INT32_MIN));
  const __m128 half = _mm_castsi128_ps(_mm_or_si128(sign, _mm_castps_si128(_mm_set1_ps(0.49999997f))));
  return _mm_cvttps_epi32(_mm_add_ps(p, half));
}
#endif

// odd = the rescaled high values.
inline void PlaceOddRow(const int32_t* high, int count, int32_t* odd) {
  SpanLanes(
      count,
      [&](int j) {
#if KRDX_PHOTO_SSE2
        Store4(odd + j, Rescale4(Load4(high + j), kHighScale));
#else
        for (int i = j; i < j + 4; ++i) odd[i] = Rescale(high[i], kHighScale);
#endif
      },
      [&](int j) { odd[j] = Rescale(high[j], kHighScale); });
}

// The low step on placed odd values that lie between the even ones (even lane j between
// odd lanes j - 1 and j).
inline void PlaceLiftEvenRow(const int32_t* low, const int32_t* odd, int count, int32_t* even) {
  auto one = [&](int j) { even[j] = Rescale(low[j], kLowScale) - ((odd[j - 1] + odd[j] + 2) >> 2); };
  SpanLanes(
      count,
      [&](int j) {
#if KRDX_PHOTO_SSE2
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(Load4(odd + j - 1), Load4(odd + j)), _mm_set1_epi32(2));
        Store4(even + j, _mm_sub_epi32(Rescale4(Load4(low + j), kLowScale), _mm_srai_epi32(sum, 2)));
#else
        for (int i = j; i < j + 4; ++i) one(i);
#endif
      },
      one);
}

// The high step on the placed odd values (left as they are), with the even values
// interleaved into out: out[2j] = even[j], out[2j + 1] = the lifted odd[j].
inline void LiftOddIntoRow(const int32_t* odd, const int32_t* even, int count, int32_t* out) {
  auto one = [&](int j) {
    out[2 * j] = even[j];
    out[2 * j + 1] = odd[j] + ((even[j] + even[j + 1]) >> 1);
  };
  SpanLanes(
      count,
      [&](int j) {
#if KRDX_PHOTO_SSE2
        const __m128i e = Load4(even + j);
        const __m128i o = _mm_add_epi32(Load4(odd + j), _mm_srai_epi32(_mm_add_epi32(e, Load4(even + j + 1)), 1));
        Store4(out + 2 * j, _mm_unpacklo_epi32(e, o));
        Store4(out + 2 * j + 4, _mm_unpackhi_epi32(e, o));
#else
        for (int i = j; i < j + 4; ++i) one(i);
#endif
      },
      one);
}

// Placing and the low step in one loop, where the odd values before the even ones lie
// apart from them (the column direction). An interior position's neighbours are in its
// run, which is long, so their plain placed values are the right ones.
inline void PlaceLiftEvenPlain(const int32_t* __restrict low, const int32_t* __restrict high,
                               const int32_t* __restrict before, int count,
                               int32_t* __restrict even, int32_t* __restrict odd) {
  auto one = [&](int j) {
    const int32_t o = Rescale(high[j], kHighScale);
    odd[j] = o;
    even[j] = Rescale(low[j], kLowScale) - ((before[j] + o + 2) >> 2);
  };
  SpanLanes(
      count,
      [&](int j) {
#if KRDX_PHOTO_SSE2
        const __m128i o = Rescale4(Load4(high + j), kHighScale);
        Store4(odd + j, o);
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(Load4(before + j), o), _mm_set1_epi32(2));
        Store4(even + j, _mm_sub_epi32(Rescale4(Load4(low + j), kLowScale), _mm_srai_epi32(sum, 2)));
#else
        for (int i = j; i < j + 4; ++i) one(i);
#endif
      },
      one);
}
// In place, so groups of four and then single lanes (no lane done twice).
inline void LiftOddPlain(int32_t* __restrict z, const int32_t* __restrict before,
                         const int32_t* __restrict after, int count) {
  int j = 0;
#if KRDX_PHOTO_SSE2
  for (; j + 4 <= count; j += 4) {
    Store4(z + j, _mm_add_epi32(Load4(z + j), _mm_srai_epi32(_mm_add_epi32(Load4(before + j), Load4(after + j)), 1)));
  }
#endif
  for (; j < count; ++j) z[j] += (before[j] + after[j]) >> 1;
}

using Exception = InversePlan::Exception;

// The exception fixes work on one lane type: a component's value (int32_t), or the three
// components' Quad below. A lane type has +, -, PlusTwo, Half, Quarter, Scaled, and
// Load/Store/Zero of position j of a line.
inline int32_t PlusTwo(int32_t a) { return a + 2; }
inline int32_t Half(int32_t a) { return a >> 1; }
inline int32_t Quarter(int32_t a) { return a >> 2; }
inline int32_t Scaled(int32_t v, float factor) { return Rescale(v, factor); }
template <typename V>
V Load(const int32_t* line, int j);
template <>
inline int32_t Load<int32_t>(const int32_t* line, int j) { return line[j]; }
inline void Store(int32_t* line, int j, int32_t v) { line[j] = v; }
template <typename V>
V Zero();
template <>
inline int32_t Zero<int32_t>() { return 0; }

template <typename V>
inline V PlaceEven(V low, unsigned code) {
  if ((code & InversePlan::kInside) == 0) return Zero<V>();
  return (code & InversePlan::kScale) != 0 ? Scaled(low, kLowScale) : low;
}

template <typename V>
inline V PlaceOdd(V low, V high, unsigned code) {
  if ((code & InversePlan::kInside) == 0) return Zero<V>();
  if ((code & InversePlan::kFromLow) != 0) return Scaled(low, kLowScale);
  return (code & InversePlan::kScale) != 0 ? Scaled(high, kHighScale) : high;
}

// The neighbours' sum of a lifting step: at a run end the one neighbour inside stands for
// both.
template <typename V>
inline V NeighbourSum(unsigned code, V before, V after) {
  const V x = (code & InversePlan::kUp) != 0 ? before : after;
  const V y = (code & InversePlan::kDown) != 0 ? after : before;
  return x + y;
}

// Odd exceptions before the low step: their placed values, which the low step reads.
template <typename V>
inline void PlaceOddExceptions(const Exception* ex, const Exception* end, const int32_t* low,
                               const int32_t* high, int32_t* odd) {
  for (; ex != end; ++ex) {
    Store(odd, ex->lane, PlaceOdd(Load<V>(low, ex->lane), Load<V>(high, ex->lane), ex->code));
  }
}

// Even exceptions after the low step: placed and lifted again, exactly.
template <typename V>
inline void FixEvenExceptions(const Exception* ex, const Exception* end, const int32_t* low,
                              const int32_t* before, const int32_t* after, int32_t* even) {
  for (; ex != end; ++ex) {
    const int j = ex->lane;
    const unsigned code = ex->code;
    const V z = PlaceEven(Load<V>(low, j), code);
    Store(even, j,
          (code & InversePlan::kLift) != 0
              ? z - Quarter(PlusTwo(NeighbourSum(code, Load<V>(before, j), Load<V>(after, j))))
              : z);
  }
}

// Odd exceptions after the high step: their placed value is the plain step undone.
template <typename V>
inline void FixOddExceptions(const Exception* ex, const Exception* end, const int32_t* before,
                             const int32_t* after, int32_t* odd) {
  for (; ex != end; ++ex) {
    const int j = ex->lane;
    const unsigned code = ex->code;
    const V b = Load<V>(before, j);
    const V a = Load<V>(after, j);
    const V z = Load<V>(odd, j) - Half(b + a);
    Store(odd, j, (code & InversePlan::kLift) != 0 ? z + Half(NeighbourSum(code, b, a)) : z);
  }
}

// Odd exceptions of a row after its high step: from their placed values, written into the
// row's odd positions.
template <typename V>
inline void FixOddExceptionsIntoRow(const Exception* ex, const Exception* end, const int32_t* before,
                                    const int32_t* after, const int32_t* odd, int32_t* row) {
  for (; ex != end; ++ex) {
    const int j = ex->lane;
    const unsigned code = ex->code;
    const V z = Load<V>(odd, j);
    Store(row, 2 * j + 1,
          (code & InversePlan::kLift) != 0 ? z + Half(NeighbourSum(code, Load<V>(before, j), Load<V>(after, j)))
                                            : z);
  }
}

// The spans and exceptions of one direction of a level: line i's spans are
// spans[spanStarts[i]] to spans[spanStarts[i + 1]], its exceptions First(i) to First(i + 1).
struct LevelLines {
  const InversePlan::Span* spans;
  const uint32_t* spanStarts;
  const uint32_t* starts;
  const Exception* exceptions;
  const Exception* First(int i) const { return exceptions + starts[i]; }
};

LevelLines ColumnLinesOf(const InversePlan& plan, const InversePlan::Level& at) {
  return {plan.spans.data(), plan.spanStarts.data() + at.columnSpans, plan.lineStarts.data() + at.columnLines,
          plan.exceptions.data()};
}

LevelLines RowLinesOf(const InversePlan& plan, const InversePlan::Level& at) {
  return {plan.spans.data(), plan.spanStarts.data() + at.rowSpans, plan.lineStarts.data() + at.rowLines,
          plan.exceptions.data()};
}

const int32_t kZeroValues[kMaxPadded] = {};

// The column direction of a level, plane row by plane row. Output rows 2k and 2k + 1 come
// from low row k and high row half + k; the low rows are kept aside, and the high rows are
// overwritten only once read (row 2k + 1 is high row 2k + 1 - half, at most k).
void ColumnsPlain(Plane<int32_t>& s, const InversePlan& plan, const InversePlan::Level& at) {
  const int rows = at.rows;
  const int cols = at.cols;
  const int half = rows / 2;
  const LevelLines lines = ColumnLinesOf(plan, at);
  int32_t low[kMaxPadded / 2][kMaxPadded];
  int32_t last[kMaxPadded];
  for (int k = 0; k < half; ++k) std::copy(s.Row(k), s.Row(k) + cols, low[k]);
  // The high step of pair k, once the low step of pair k + 1 is done.
  auto highStep = [&](int k, const int32_t* after) {
    int32_t* odd = s.Row(2 * k + 1);
    const int32_t* before = s.Row(2 * k);
    for (uint32_t i = lines.spanStarts[k]; i < lines.spanStarts[k + 1]; ++i) {
      const int f = lines.spans[i].first;
      LiftOddPlain(odd + f, before + f, after + f, lines.spans[i].end - f);
    }
    FixOddExceptions<int32_t>(lines.First(2 * k + 1), lines.First(2 * k + 2), before, after, odd);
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
    for (uint32_t i = lines.spanStarts[k]; i < lines.spanStarts[k + 1]; ++i) {
      const int f = lines.spans[i].first;
      PlaceLiftEvenPlain(low[k] + f, high + f, before + f, lines.spans[i].end - f, even + f, odd + f);
    }
    PlaceOddExceptions<int32_t>(lines.First(2 * k + 1), lines.First(2 * k + 2), low[k], high, odd);
    FixEvenExceptions<int32_t>(lines.First(2 * k), lines.First(2 * k + 1), low[k], before, odd, even);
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
  const LevelLines lines = RowLinesOf(plan, at);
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
    const uint32_t spanBegin = lines.spanStarts[r];
    const uint32_t spanEnd = lines.spanStarts[r + 1];
    if (spanBegin == spanEnd) {  // outside every run
      if (last) std::fill(row, row + cols, 0);
      continue;
    }
    for (uint32_t i = spanBegin; i < spanEnd; ++i) {
      const int f = lines.spans[i].first;
      PlaceOddRow(highValues + f, lines.spans[i].end - f, odd + f);
    }
    PlaceOddExceptions<int32_t>(lines.First(2 * r + 1), lines.First(2 * r + 2), lowValues, highValues, odd);
    // The odd values are all placed: the even ones are placed and lifted in one loop.
    for (uint32_t i = spanBegin; i < spanEnd; ++i) {
      const int f = lines.spans[i].first;
      PlaceLiftEvenRow(lowValues + f, odd + f, lines.spans[i].end - f, even + f);
    }
    FixEvenExceptions<int32_t>(lines.First(2 * r), lines.First(2 * r + 1), lowValues, odd - 1, odd, even);
    // The row's values are all read: it takes the results.
    if (last) std::fill(row, row + cols, 0);
    for (uint32_t i = spanBegin; i < spanEnd; ++i) {
      const int f = lines.spans[i].first;
      LiftOddIntoRow(odd + f, even + f, lines.spans[i].end - f, row + 2 * f);
    }
    FixOddExceptionsIntoRow<int32_t>(lines.First(2 * r + 1), lines.First(2 * r + 2), even, even + 1, odd, row);
    if (last) {
      const uint32_t* outsideStarts = plan.outsideStarts.data() + at.rowLines + 2 * r;
      for (uint32_t i = outsideStarts[0]; i < outsideStarts[1]; ++i) row[2 * plan.outside[i]] = 0;
      for (uint32_t i = outsideStarts[1]; i < outsideStarts[2]; ++i) row[2 * plan.outside[i] + 1] = 0;
    }
  }
}

// The three components of a photo at once: lane j of a quad is component j (lane 3 holds
// zeros), so that every span, exception and plan entry is walked once for all three. Each
// lane takes exactly the operations of the one-component kernels above.
#if KRDX_PHOTO_SSE2
struct Quad {
  __m128i v;
};
inline Quad LoadQ(const int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void StoreQ(int32_t* p, Quad q) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), q.v); }
inline Quad ZeroQ() { return {_mm_setzero_si128()}; }
inline Quad operator+(Quad a, Quad b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Quad operator-(Quad a, Quad b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Quad PlusTwo(Quad a) { return {_mm_add_epi32(a.v, _mm_set1_epi32(2))}; }
inline Quad Half(Quad a) { return {_mm_srai_epi32(a.v, 1)}; }
inline Quad Quarter(Quad a) { return {_mm_srai_epi32(a.v, 2)}; }
inline Quad RescaleQ(Quad a, float factor) { return {Rescale4(a.v, factor)}; }
inline bool BothZeroQ(Quad a, Quad b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(a.v, b.v), _mm_setzero_si128())) == 0xFFFF;
}
#else
struct Quad {
  int32_t v[4];
};
inline Quad LoadQ(const int32_t* p) {
  Quad q;
  std::memcpy(q.v, p, sizeof(q.v));
  return q;
}
inline void StoreQ(int32_t* p, Quad q) { std::memcpy(p, q.v, sizeof(q.v)); }
inline Quad ZeroQ() { return Quad{{0, 0, 0, 0}}; }
template <typename F>
inline Quad EachQ(F f) {
  Quad q;
  for (int i = 0; i < 4; ++i) q.v[i] = f(i);
  return q;
}
inline Quad operator+(Quad a, Quad b) { return EachQ([&](int i) { return a.v[i] + b.v[i]; }); }
inline Quad operator-(Quad a, Quad b) { return EachQ([&](int i) { return a.v[i] - b.v[i]; }); }
inline Quad PlusTwo(Quad a) { return EachQ([&](int i) { return a.v[i] + 2; }); }
inline Quad Half(Quad a) { return EachQ([&](int i) { return a.v[i] >> 1; }); }
inline Quad Quarter(Quad a) { return EachQ([&](int i) { return a.v[i] >> 2; }); }
inline Quad RescaleQ(Quad a, float factor) { return EachQ([&](int i) { return Rescale(a.v[i], factor); }); }
inline bool BothZeroQ(Quad a, Quad b) {
  int32_t any = 0;
  for (int i = 0; i < 4; ++i) any |= a.v[i] | b.v[i];
  return any == 0;
}
#endif

// Position j of a line of quads.
inline Quad At(const int32_t* line, int j) { return LoadQ(line + 4 * j); }
inline void Put(int32_t* line, int j, Quad q) { StoreQ(line + 4 * j, q); }

// Quads as a lane type of the exception fixes.
inline Quad Scaled(Quad a, float factor) { return RescaleQ(a, factor); }
template <>
inline Quad Load<Quad>(const int32_t* line, int j) { return At(line, j); }
inline void Store(int32_t* line, int j, Quad q) { Put(line, j, q); }
template <>
inline Quad Zero<Quad>() { return ZeroQ(); }

const int32_t kZeroQuads[4 * kMaxPadded] = {};

// MagnitudeBits of values, ORed.
class MagnitudeBitsOf {
 public:
#if KRDX_PHOTO_SSE2
  void Add(__m128i v) { wide_ = _mm_or_si128(wide_, _mm_xor_si128(v, _mm_srai_epi32(v, 31))); }
#endif
  void Add(int32_t v) { any_ |= MagnitudeBits(v); }
  void Add(const MagnitudeBitsOf& other) {
#if KRDX_PHOTO_SSE2
    wide_ = _mm_or_si128(wide_, other.wide_);
#endif
    any_ |= other.any_;
  }
  uint32_t Bits() const {
#if KRDX_PHOTO_SSE2
    const __m128i two = _mm_or_si128(wide_, _mm_shuffle_epi32(wide_, 0x4E));
    return any_ | static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(two, _mm_shuffle_epi32(two, 0xB1))));
#else
    return any_;
#endif
  }

 private:
#if KRDX_PHOTO_SSE2
  __m128i wide_ = _mm_setzero_si128();
#endif
  uint32_t any_ = 0;
};

#if !KRDX_PHOTO_SSE2
// The interleaved quads of positions [from, to) of row r of the three components, at
// quads + 4 * from (nullptr: zeros), their magnitudes added to `bits` (the plain loops'
// way; the SSE2 loops interleave in registers, PlaceFour).
void InterleaveRow(const Plane<int32_t>* const components[3], int r, int from, int to, int32_t* quads,
                   MagnitudeBitsOf& bits) {
  const int32_t* a = components[0] != nullptr ? components[0]->Row(r) : kZeroQuads;
  const int32_t* b = components[1] != nullptr ? components[1]->Row(r) : kZeroQuads;
  const int32_t* d = components[2] != nullptr ? components[2]->Row(r) : kZeroQuads;
  for (int c = from; c < to; ++c) {
    quads[4 * c] = a[c];
    quads[4 * c + 1] = b[c];
    quads[4 * c + 2] = d[c];
    quads[4 * c + 3] = 0;
    bits.Add(a[c]);
    bits.Add(b[c]);
    bits.Add(d[c]);
  }
}
#endif

#if KRDX_PHOTO_SSE2
// Lane j of three component rows as a quad.
inline Quad Trio(const int32_t* const rows[3], int j) { return {_mm_setr_epi32(rows[0][j], rows[1][j], rows[2][j], 0)}; }

// Lanes [f, e) (at least four) of a pair's placing and low step in the column direction,
// four lanes a turn (the last turn the one that ends with them, done again in part: each
// lane's values come from arrays the loop only reads): the high values interleaved from
// the component rows highRows, the low ones from lowRows (kCoefficients) or taken from
// lowRow.
template <bool kCoefficients>
void PlaceFour(const int32_t* const highRows[3], const int32_t* const lowRows[3], int f, int e,
               const int32_t* lowRow, const int32_t* before, int32_t* even, int32_t* odd,
               MagnitudeBitsOf& total) {
  MagnitudeBitsOf bits;
  const __m128i z = _mm_setzero_si128();
  // Most high values of a small photo are 0, and so are most low coefficients of a finer
  // level: a group of four lanes whose values are all 0 skips their interleaving and
  // rescaling (Rescale(0) is 0) and adds nothing to the magnitudes.
  auto load = [&](const int32_t* const rows[3], int at, __m128i v[3]) {
    v[0] = Load4(rows[0] + at);
    v[1] = Load4(rows[1] + at);
    v[2] = Load4(rows[2] + at);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(_mm_or_si128(v[0], v[1]), v[2]), z)) == 0xFFFF;
  };
  auto interleave = [&](const __m128i v[3], __m128i q[4]) {
    bits.Add(v[0]);
    bits.Add(v[1]);
    bits.Add(v[2]);
    const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]);  // a0 b0 a1 b1
    const __m128i t1 = _mm_unpacklo_epi32(v[2], z);     // d0 0 d1 0
    const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]);
    const __m128i t3 = _mm_unpackhi_epi32(v[2], z);
    q[0] = _mm_unpacklo_epi64(t0, t1);
    q[1] = _mm_unpackhi_epi64(t0, t1);
    q[2] = _mm_unpacklo_epi64(t2, t3);
    q[3] = _mm_unpackhi_epi64(t2, t3);
  };
  const __m128i two = _mm_set1_epi32(2);
  // One loop body (a lambda called twice is not always inlined).
  for (int at = f;; at += 4) {
    if (at + 4 > e) {
      if (at >= e) break;
      at = e - 4;
    }
    __m128i hv[3];
    __m128i lv[3];
    const bool highZero = load(highRows, at, hv);
    bool lowZero = false;
    if (kCoefficients) lowZero = load(lowRows, at, lv);
    if (highZero && lowZero) {
      for (int i = 0; i < 4; ++i) {
        const int p = 4 * (at + i);
        Store4(odd + p, z);
        Store4(even + p, _mm_sub_epi32(z, _mm_srai_epi32(_mm_add_epi32(Load4(before + p), two), 2)));
      }
      continue;
    }
    __m128i l[4];
    if (kCoefficients) {
      interleave(lv, l);
    } else {
      for (int i = 0; i < 4; ++i) l[i] = Load4(lowRow + 4 * (at + i));
    }
    if (highZero) {
      for (int i = 0; i < 4; ++i) {
        const int p = 4 * (at + i);
        Store4(odd + p, z);
        Store4(even + p, _mm_sub_epi32(Rescale4(l[i], kLowScale), _mm_srai_epi32(_mm_add_epi32(Load4(before + p), two), 2)));
      }
      continue;
    }
    __m128i h[4];
    interleave(hv, h);
    for (int i = 0; i < 4; ++i) {
      const int p = 4 * (at + i);
      const __m128i o = Rescale4(h[i], kHighScale);
      Store4(odd + p, o);
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(Load4(before + p), o), two);
      Store4(even + p, _mm_sub_epi32(Rescale4(l[i], kLowScale), _mm_srai_epi32(sum, 2)));
    }
  }
  total.Add(bits);
}
#endif

// The levels of the three-component inverse, fused: the column direction of a level
// walks its pairs of plane rows, and each pair, once final, takes its row direction at
// once, while it is still in the nearest cache. The coefficients are interleaved as they
// are first read, straight from the component planes (each coefficient is read by one
// level only); each level's results go to the low rows of the next (QuadWork), and the
// last level's to the sink. The component planes are only read, so that the caller can
// still take them one by one.
//
// Lanes of the ring rows and the row lines outside the spans keep earlier rows' values,
// read only as neighbours of lanes corrected afterwards (as in the one-component kernels);
// everything starts at 0, so they stay within the bound of the level's values.
class ThreeLevels {
 public:
  // Coefficients below this magnitude (MagnitudeBits below kTwoDirectionBound - 1) fit a
  // level's bound.
  static constexpr uint32_t kCoefficientLimit = kTwoDirectionBound - 1;

  ThreeLevels(const Plane<int32_t>* const components[3], const InversePlan& plan, QuadWork& work,
              QuadRowSink& sink, bool outsideZero)
      : components_(components), plan_(plan), work_(work), sink_(sink), outsideZero_(outsideZero) {
    std::memset(rows_, 0, sizeof(rows_));
  }

  // False, before any value reaches it, when a coefficient the level reads is at least
  // kCoefficientLimit in magnitude; coefficientBits: the MagnitudeBits of those it read,
  // ORed.
  bool Level(int level, int levels, uint32_t& coefficientBits) {
    const InversePlan::Level& at = plan_.levels[level];
    const int rows = at.rows;
    const int cols = at.cols;
    const int half = rows / 2;
    const int stride = 4 * cols;
    const LevelLines lines = ColumnLinesOf(plan_, at);
    int32_t* low = work_.LowRows(level);
    int32_t* next = level > 1 ? work_.LowRows(level - 1) : nullptr;  // rows of 2 x stride
    const int lowFrom = level == levels ? 0 : cols / 2;  // below: the level after's results
    std::fill(evenLine_, evenLine_ + 4 * (cols / 2 + 2), 0);
    std::fill(oddLine_, oddLine_ + 4 * (cols / 2 + 2), 0);
    auto rowDirection = [&](int r, int32_t* row) {
      if (next == nullptr) {
        Row(at, r, row, out_, true);
      } else {
        Row(at, r, row, next + static_cast<std::size_t>(r) * 2 * stride, false);
      }
    };
    // The high step of pair k, once the low step of pair k + 1 is done.
    auto highStep = [&](int k, const int32_t* even, int32_t* odd, const int32_t* after) {
      const uint32_t spanEnd = lines.spanStarts[k + 1];
      for (uint32_t i = lines.spanStarts[k]; i < spanEnd; ++i) {
        // The span's ends read once: the stores may alias them as far as the compiler knows.
        const int f = lines.spans[i].first;
        const int e = lines.spans[i].end;
        int j = f;
        for (; j + 1 < e; j += 2) {
          const Quad o0 = At(odd, j) + Half(At(even, j) + At(after, j));
          const Quad o1 = At(odd, j + 1) + Half(At(even, j + 1) + At(after, j + 1));
          Put(odd, j, o0);
          Put(odd, j + 1, o1);
        }
        if (j < e) Put(odd, j, At(odd, j) + Half(At(even, j) + At(after, j)));
      }
      FixOddExceptions<Quad>(lines.First(2 * k + 1), lines.First(2 * k + 2), even, after, odd);
    };
    MagnitudeBitsOf bits;
    for (int k = 0; k < half; ++k) {
      int32_t* lowRow = low + static_cast<std::size_t>(k) * stride;
      int32_t* even = ring_[2 * (k & 1)];
      int32_t* odd = ring_[2 * (k & 1) + 1];
      // No position of the first row has one before it: any values stand in.
      int32_t* before = k > 0 ? ring_[2 * ((k - 1) & 1) + 1] : nullptr;
      const int32_t* placedBefore = before != nullptr ? before : kZeroQuads;
      // Placing and the low step on the pair's spans, whose positions alone are read.
#if KRDX_PHOTO_SSE2
      // The coefficients interleaved in registers as they are read, four lanes a turn where
      // there are four, and never stored: the exceptions read them again from their rows.
      // The pair's coefficients are measured before any other step reads its values (until
      // then those of a damaged photo only wrap around in the SSE2 words).
      const int32_t* highRows[3];
      const int32_t* lowRows[3];
      for (int j = 0; j < 3; ++j) {
        highRows[j] = components_[j] != nullptr ? components_[j]->Row(half + k) : kZeroQuads;
        lowRows[j] = components_[j] != nullptr ? components_[j]->Row(k) : kZeroQuads;
      }
      auto lowAt = [&](int j) { return j < lowFrom ? At(lowRow, j) : Trio(lowRows, j); };
      auto segment = [&](int f, int e, bool lowFromCoefficients) {
        if (e - f >= 4) {
          if (lowFromCoefficients) {
            PlaceFour<true>(highRows, lowRows, f, e, lowRow, placedBefore, even, odd, bits);
          } else {
            PlaceFour<false>(highRows, lowRows, f, e, lowRow, placedBefore, even, odd, bits);
          }
          return;
        }
        for (int j = f; j < e; ++j) {
          const Quad h = Trio(highRows, j);
          const Quad l = lowAt(j);
          bits.Add(h.v);
          if (lowFromCoefficients) bits.Add(l.v);
          const Quad o = RescaleQ(h, kHighScale);
          Put(odd, j, o);
          Put(even, j, RescaleQ(l, kLowScale) - Quarter(PlusTwo(At(placedBefore, j) + o)));
        }
      };
      const uint32_t pairSpansEnd = lines.spanStarts[k + 1];
      for (uint32_t i = lines.spanStarts[k]; i < pairSpansEnd; ++i) {
        const int f = lines.spans[i].first;
        const int e = lines.spans[i].end;
        if (f < lowFrom) segment(f, std::min(e, lowFrom), false);
        if (e > lowFrom) segment(std::max(f, lowFrom), e, true);
      }
      if (bits.Bits() >= kCoefficientLimit) return false;
      // The lists' ends read once: the stores may alias them as far as the compiler knows.
      const Exception* const oddEnd = lines.First(2 * k + 2);
      const Exception* const evenEnd = lines.First(2 * k + 1);
      for (const Exception* ex = evenEnd; ex != oddEnd; ++ex) {
        Put(odd, ex->lane, PlaceOdd(lowAt(ex->lane), Trio(highRows, ex->lane), ex->code));
      }
      for (const Exception* ex = lines.First(2 * k); ex != evenEnd; ++ex) {
        const int j = ex->lane;
        const unsigned code = ex->code;
        const Quad z = PlaceEven(lowAt(j), code);
        Put(even, j,
            (code & InversePlan::kLift) != 0 ? z - Quarter(PlusTwo(NeighbourSum(code, At(placedBefore, j), At(odd, j))))
                                             : z);
      }
#else
      // The coefficients measured before they are used.
      for (uint32_t i = lines.spanStarts[k]; i < lines.spanStarts[k + 1]; ++i) {
        InterleaveRow(components_, k, std::max<int>(lines.spans[i].first, lowFrom), lines.spans[i].end, lowRow, bits);
        InterleaveRow(components_, half + k, lines.spans[i].first, lines.spans[i].end, high_, bits);
      }
      if (bits.Bits() >= kCoefficientLimit) return false;
      for (uint32_t i = lines.spanStarts[k]; i < lines.spanStarts[k + 1]; ++i) {
        for (int j = lines.spans[i].first; j < lines.spans[i].end; ++j) {
          const Quad o = RescaleQ(At(high_, j), kHighScale);
          Put(odd, j, o);
          Put(even, j, RescaleQ(At(lowRow, j), kLowScale) - Quarter(PlusTwo(At(placedBefore, j) + o)));
        }
      }
      PlaceOddExceptions<Quad>(lines.First(2 * k + 1), lines.First(2 * k + 2), lowRow, high_, odd);
      FixEvenExceptions<Quad>(lines.First(2 * k), lines.First(2 * k + 1), lowRow, placedBefore, odd, even);
#endif
      if (k > 0) {
        int32_t* evenBefore = ring_[2 * ((k - 1) & 1)];
        highStep(k - 1, evenBefore, before, even);
        rowDirection(2 * k - 2, evenBefore);
        rowDirection(2 * k - 1, before);
      }
    }
    int32_t* even = ring_[2 * ((half - 1) & 1)];
    int32_t* odd = ring_[2 * ((half - 1) & 1) + 1];
    highStep(half - 1, even, odd, even);
    rowDirection(rows - 2, even);
    rowDirection(rows - 1, odd);
    coefficientBits = bits.Bits();
    return true;
  }

 private:
  // The row direction of row r of a level from `row` into `out` (which may be `row`).
  // Before the last level every position is written, those outside the spans with 0, so
  // that the next level reads only values it wrote; in the last level positions outside
  // every run are 0 only when asked for.
  void Row(const InversePlan::Level& at, int r, const int32_t* row, int32_t* out, bool last) {
    const int cols = at.cols;
    const int half = cols / 2;
    const LevelLines lines = RowLinesOf(plan_, at);
    int32_t* even = evenLine_ + 4;
    int32_t* odd = oddLine_ + 4;
    const int32_t* lowValues = row;
    const int32_t* highValues = row + 4 * half;
    const uint32_t spanBegin = lines.spanStarts[r];
    const uint32_t spanEnd = lines.spanStarts[r + 1];
    const bool zero = !last || outsideZero_;
    if (spanBegin == spanEnd) {
      if (zero) std::fill(out, out + 4 * cols, 0);
      if (last) sink_.Row(r, out, lines.spans + spanBegin, 0);
      return;
    }
    // Placing, both lifting steps and the interleaving in one walk, on the plain values:
    // an interior lane's neighbours are in its (long) run, so their placed values are the
    // plain ones, and the lanes whose lifted values are not are corrected below. Lanes
    // just outside a span take their neighbours' values from earlier rows.
    for (uint32_t i = spanBegin; i < spanEnd; ++i) {
      const int f = lines.spans[i].first;
      const int end = lines.spans[i].end;
      Quad o = RescaleQ(At(highValues, f), kHighScale);
      Put(odd, f, o);
      Quad e = RescaleQ(At(lowValues, f), kLowScale) - Quarter(PlusTwo(At(odd, f - 1) + o));
      Put(even, f, e);
      // Lane j - 1's results once lane j is placed and lifted (two lanes a turn, so that
      // the values carried stay where they are).
      auto lane = [&](int j, Quad& oBefore, Quad& eBefore, Quad oAt, Quad& eAt) {
        Put(odd, j, oAt);
        eAt = RescaleQ(At(lowValues, j), kLowScale) - Quarter(PlusTwo(oBefore + oAt));
        Put(even, j, eAt);
        Put(out, 2 * j - 2, eBefore);
        Put(out, 2 * j - 1, oBefore + Half(eBefore + eAt));
      };
      int j = f + 1;
      for (; j + 1 < end; j += 2) {
        const Quad h0 = At(highValues, j);
        const Quad h1 = At(highValues, j + 1);
        const Quad l0 = RescaleQ(At(lowValues, j), kLowScale);
        const Quad l1 = RescaleQ(At(lowValues, j + 1), kLowScale);
        Quad o0, o1, e0, e1;
        if (BothZeroQ(h0, h1)) {
          // Most high values of a small photo are 0: Rescale(0) is 0, and the low step of
          // lane j + 1 between two zeros subtracts (0 + 0 + 2) >> 2 = 0.
          o0 = ZeroQ();
          o1 = o0;
          e0 = l0 - Quarter(PlusTwo(o));
          e1 = l1;
        } else {
          o0 = RescaleQ(h0, kHighScale);
          o1 = RescaleQ(h1, kHighScale);
          e0 = l0 - Quarter(PlusTwo(o + o0));
          e1 = l1 - Quarter(PlusTwo(o0 + o1));
        }
        Put(odd, j, o0);
        Put(even, j, e0);
        Put(odd, j + 1, o1);
        Put(even, j + 1, e1);
        Put(out, 2 * j - 2, e);
        Put(out, 2 * j - 1, o + Half(e + e0));
        Put(out, 2 * j, e0);
        Put(out, 2 * j + 1, o0 + Half(e0 + e1));
        o = o1;
        e = e1;
      }
      if (j < end) {
        Quad e1;
        const Quad o1 = RescaleQ(At(highValues, j), kHighScale);
        lane(j, o, e, o1, e1);
        o = o1;
        e = e1;
      }
      Put(out, 2 * end - 2, e);
      Put(out, 2 * end - 1, o + Half(e + At(even, end)));
    }
    PlaceOddExceptions<Quad>(lines.First(2 * r + 1), lines.First(2 * r + 2), lowValues, highValues, odd);
    FixEvenExceptions<Quad>(lines.First(2 * r), lines.First(2 * r + 1), lowValues, odd - 4, odd, even);
    // An even exception's value and the high step of the odd positions on either side of
    // it again (the odd exceptions among them are done next).
    const Exception* const evenEnd = lines.First(2 * r + 1);
    for (const Exception* ex = lines.First(2 * r); ex != evenEnd; ++ex) {
      const int j = ex->lane;
      const Quad e = At(even, j);
      Put(out, 2 * j, e);
      if (j > 0) Put(out, 2 * j - 1, At(odd, j - 1) + Half(At(even, j - 1) + e));
      Put(out, 2 * j + 1, At(odd, j) + Half(e + At(even, j + 1)));
    }
    FixOddExceptionsIntoRow<Quad>(lines.First(2 * r + 1), lines.First(2 * r + 2), even, even + 4, odd, out);
    // Positions outside the spans last: the corrections above may have written some.
    if (zero) {
      int gap = 0;
      for (uint32_t i = spanBegin; i < spanEnd; ++i) {
        std::fill(out + 8 * gap, out + 8 * lines.spans[i].first, 0);
        gap = lines.spans[i].end;
      }
      std::fill(out + 8 * gap, out + 4 * cols, 0);
    }
    if (last) {
      const uint32_t* outsideStarts = plan_.outsideStarts.data() + at.rowLines + 2 * r;
      for (uint32_t i = outsideStarts[0]; i < outsideStarts[1]; ++i) Put(out, 2 * plan_.outside[i], ZeroQ());
      for (uint32_t i = outsideStarts[1]; i < outsideStarts[2]; ++i) Put(out, 2 * plan_.outside[i] + 1, ZeroQ());
      sink_.Row(r, out, lines.spans + spanBegin, static_cast<int>(spanEnd - spanBegin));
    }
  }

  const Plane<int32_t>* const* components_;
  const InversePlan& plan_;
  QuadWork& work_;
  QuadRowSink& sink_;
  const bool outsideZero_;
  // The rows below are read and written lane by lane together: each starts at its own
  // offset within 4 KiB, so that no load waits behind a store to another row that only
  // looks like the same address to the processor (whose early check compares the address
  // bits below 4 KiB).
  static constexpr int kRowRoom = 4 * kMaxPadded + 128;  // 2560 bytes: starts 512 bytes apart in 4 KiB
  alignas(64) int32_t rows_[8][kRowRoom];
  // Two pairs of rows (even, odd) of the column direction: pair k in ring_[2 (k mod 2)]
  // and ring_[2 (k mod 2) + 1].
  int32_t* const ring_[4] = {rows_[0], rows_[1], rows_[2], rows_[3]};
  [[maybe_unused]] int32_t* const high_ = rows_[4];  // used by the plain loops only
  int32_t* const out_ = rows_[5];  // a row of the last level
  // Position k of a row's half at index k + 1; index 0 and half + 1: beyond the line,
  // never selected.
  int32_t* const evenLine_ = rows_[6];
  int32_t* const oddLine_ = rows_[7];
};

// MagnitudeBits of the first `cols` quads of `rows` rows `stride` apart, ORed.
uint32_t QuadMagnitude(const int32_t* quads, int rows, int cols, int stride) {
  uint32_t any = 0;
  for (int r = 0; r < rows; ++r) {
    const int32_t* line = quads + static_cast<std::size_t>(r) * stride;
    for (int i = 0; i < 4 * cols; ++i) any |= MagnitudeBits(line[i]);
  }
  return any;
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

}  // namespace

void InverseTransformPlanned(const Plane<int32_t>& coefficients, const Plane<int32_t>& decomposed,
                             const InversePlan& plan, Plane<int32_t>& s) {
  for (int r = 0; r < s.Rows(); ++r) std::copy(coefficients.Row(r), coefficients.Row(r) + s.Cols(), s.Row(r));
  InverseTransformPlanned(s, decomposed, plan);
}

void InverseTransformPlanned(Plane<int32_t>& s, const Plane<int32_t>& decomposed,
                             const InversePlan& plan) {
  const int planeRows = s.Rows();
  const int planeCols = s.Cols();
  const int levels = static_cast<int>(plan.levels.size()) - 1;
  if (levels <= 0) {  // no inverse: the coefficients where the decomposed mask has some
    for (int r = 0; r < planeRows; ++r) {
      const int32_t* __restrict where = decomposed.Row(r);
      int32_t* __restrict to = s.Row(r);
      for (int c = 0; c < planeCols; ++c) to[c] = where[c] > 0 ? to[c] : 0;
    }
    return;
  }
  // A level reads only positions whose working mask is 1, and those hold coefficients
  // where the decomposed mask is non-zero, so the coefficients can be taken as they are.
  const uint32_t coefficientMagnitude = RegionMagnitude(s, planeRows, planeCols);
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

namespace {

std::size_t InterleavedCount(int rows, int cols) { return static_cast<std::size_t>(rows) * cols * 4; }
// Low rows of the odd levels (the first the largest) and of the even ones.
std::size_t OddLowCount(int rows, int cols) { return (static_cast<std::size_t>(rows) / 2) * cols * 4; }
std::size_t EvenLowCount(int rows, int cols) { return (static_cast<std::size_t>(rows) / 4) * (cols / 2) * 4; }

}  // namespace

std::size_t QuadWork::ArenaBytes(int rows, int cols) {
  return DecodeArena::Footprint(OddLowCount(rows, cols) * sizeof(int32_t)) +
         DecodeArena::Footprint(EvenLowCount(rows, cols) * sizeof(int32_t));
}

void QuadWork::Reset(int rows, int cols, DecodeArena* arena) {
  const std::size_t odd = OddLowCount(rows, cols);
  const std::size_t even = EvenLowCount(rows, cols);
  if (odd <= oddSize_ && even <= evenSize_) return;
  void* oddPiece = arena != nullptr ? arena->Take(odd * sizeof(int32_t)) : nullptr;
  void* evenPiece = oddPiece != nullptr ? arena->Take(even * sizeof(int32_t)) : nullptr;
  if (oddPiece != nullptr && evenPiece != nullptr) {
    odd_ = static_cast<int32_t*>(oddPiece);
    even_ = static_cast<int32_t*>(evenPiece);
  } else {
    ownOdd_.reset(new int32_t[odd]);
    ownEven_.reset(new int32_t[even]);
    odd_ = ownOdd_.get();
    even_ = ownEven_.get();
  }
  oddSize_ = odd;
  evenSize_ = even;
}

void InterleavedPlane::Reset(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  const std::size_t size = InterleavedCount(rows, cols);
  if (size > size_) {
    values_.reset(new int32_t[size]);
    size_ = size;
  }
  work_.Reset(rows, cols);
}

void InterleavedPlane::SplitRow(int r, int count, int32_t* first, int32_t* second,
                                int32_t* third) const {
  const int32_t* line = Row(r);
  int c = 0;
#if KRDX_PHOTO_SSE2
  for (; c + 4 <= count; c += 4) {
    const __m128i q0 = Load4(line + 4 * c);
    const __m128i q1 = Load4(line + 4 * c + 4);
    const __m128i q2 = Load4(line + 4 * c + 8);
    const __m128i q3 = Load4(line + 4 * c + 12);
    const __m128i u0 = _mm_unpacklo_epi32(q0, q1);  // a0 a1 b0 b1
    const __m128i u1 = _mm_unpacklo_epi32(q2, q3);  // a2 a3 b2 b3
    const __m128i u2 = _mm_unpackhi_epi32(q0, q1);  // d0 d1 - -
    const __m128i u3 = _mm_unpackhi_epi32(q2, q3);  // d2 d3 - -
    Store4(first + c, _mm_unpacklo_epi64(u0, u1));
    Store4(second + c, _mm_unpackhi_epi64(u0, u1));
    Store4(third + c, _mm_unpacklo_epi64(u2, u3));
  }
#endif
  for (; c < count; ++c) {
    first[c] = line[4 * c];
    second[c] = line[4 * c + 1];
    third[c] = line[4 * c + 2];
  }
}

bool InverseTransformThree(const Plane<int32_t>* const components[3], const InversePlan& plan,
                           QuadWork& work, QuadRowSink& sink, bool outsideZero) {
  const int levels = static_cast<int>(plan.levels.size()) - 1;
  if (levels <= 0) return false;
  const Plane<int32_t>* some = nullptr;
  for (int j = 0; j < 3; ++j) {
    if (components[j] != nullptr) some = components[j];
  }
  if (some == nullptr) return false;
  work.Reset(some->Rows(), some->Cols());
  // The bound of InverseTransformPlanned, for the three at once: where the one-component
  // way would take a level (or a direction) checked for any of them, it is taken instead,
  // from the start, component by component. A level's region holds the results of the
  // level before it (in its low rows' first half; none at the first level), bounded as
  // there or else measured, and coefficients, measured as they are read.
  ThreeLevels inverse(components, plan, work, sink, outsideZero);
  uint64_t resultsBound = 0;
  for (int level = levels; level >= 1; --level) {
    const InversePlan::Level& at = plan.levels[level];
    if (resultsBound >= kTwoDirectionBound) {
      resultsBound = uint64_t{QuadMagnitude(work.LowRows(level), at.rows / 2, at.cols / 2, 4 * at.cols)} + 1;
    }
    if (resultsBound >= kTwoDirectionBound) return false;
    uint32_t coefficientBits = 0;
    if (!inverse.Level(level, levels, coefficientBits)) return false;
    resultsBound = 9 * std::max(resultsBound, uint64_t{coefficientBits} + 1) + 20;
  }
  return true;
}

bool InverseTransformThree(const Plane<int32_t>* const components[3], const InversePlan& plan,
                           InterleavedPlane& out) {
  const Plane<int32_t>* some = nullptr;
  for (int j = 0; j < 3; ++j) {
    if (components[j] != nullptr) some = components[j];
  }
  if (some == nullptr) return false;
  out.Reset(some->Rows(), some->Cols());
  // The last level's region is the whole plane: every row reaches it.
  class IntoPlane : public QuadRowSink {
   public:
    explicit IntoPlane(InterleavedPlane& plane) : plane_(plane) {}
    void Row(int r, const int32_t* quads, const InversePlan::Span*, int) override {
      std::copy(quads, quads + 4 * plane_.Cols(), plane_.Row(r));
    }

   private:
    InterleavedPlane& plane_;
  } into(out);
  return InverseTransformThree(components, plan, out.Work(), into, true);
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
