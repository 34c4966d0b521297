/*
 * Checks the integer inverse wavelet of masked planes from the bottom up: rounding of the two
 * scale factors, the split of one mask line, the inverse of one run and one line, and then whole
 * planes. The faster routes (a planned inverse, three components in one pass, a plan taken while
 * the mask is decomposed) are held to a slower reference, either a plain loop written here or a
 * level-by-level walk through the same library. In the plane tests a mask is decomposed first, a
 * plan is built from the result, and the same decomposition and plan then drive the inverse.
 * Generators start from fixed seeds and are shared across the cases of a test, so adding or
 * reordering cases changes the data of those that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "photo/DecodeContext.h"
#include "photo/InverseWavelet.h"
#include "tests/photo/PlanExpect.h"

namespace krdx {
namespace wlt {
namespace {

TEST(RescaleTest, SinglePrecisionProductsRoundHalfAwayFromZero) {
  struct Case {
    int32_t v, low, high;
  };
  // The negative rows tell rounding to nearest from plain truncation, which would turn -0.7071
  // into 0. In the last row the low result is 128 * 11863169, and 128 is the spacing of floats
  // between 2^30 and 2^31, so computing the product in double would change it. The high product
  // there is about 3.04e9, beyond int32_t.
  const Case cases[] = {
      {3, 2, 4},        // 2.1213, 4.2426
      {-3, -2, -4},     // scaleHigh(-3) = -4
      {-1, -1, -1},     // -0.7071 -> -1; -1.4142 -> -1
      {0, 0, 0},
      {1, 1, 1},
      {5, 4, 7},        // 3.5355, 7.071
      {-5, -4, -7},
      {1000, 707, 1414},  // 707.1, 1414.2
      {2147483647, 1518485632, 2147483647},  // single-precision product; the high one saturates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleLow(c.v), c.low) << c.v;
    EXPECT_EQ(ScaleHigh(c.v), c.high) << c.v;
  }
}

TEST(SplitLineTest, IsolatedOddPixelMovesToTheLowHalfWithAMarker) {
  struct Case {
    std::vector<int32_t> src;
    int32_t marker;
    std::vector<int32_t> dst;
  };
  // Even positions go to the first half in order and odd ones to the second. In the first row,
  // index 3 is the odd member of pair 1, so its 1 lands in low slot 1 and the marker in high slot
  // 4 + 1 = 5. The marker records that the pixel really sat at the odd position, which the inverse
  // needs to put it back.
  const Case cases[] = {
      {{0, 0, 0, 1, 0, 0, 0, 0}, kRowMarker, {0, 1, 0, 0, 0, 128, 0, 0}},
      {{0, 0, 0, 1, 0, 0, 0, 0}, kColumnMarker, {0, 1, 0, 0, 0, 129, 0, 0}},
      {{0, 0, 1, 0, 0, 0, 0, 0}, kRowMarker, {0, 1, 0, 0, 0, 0, 0, 0}},   // even: already low
      {{0, 1, 1, 0, 0, 0, 1, 1}, kRowMarker, {0, 1, 0, 1, 1, 0, 0, 1}},   // runs of 2 just split
      {{0, 2, 0, 0}, kRowMarker, {0, 0, 2, 0}},                           // region 2 stays high
      {{2, 1, 0, 0}, kRowMarker, {2, 0, 1, 0}},                           // low slot taken: kept
  };
  for (const Case& c : cases) {
    std::vector<int32_t> dst(c.src.size());
    SplitLine(c.src.data(), dst.data(), static_cast<int>(c.src.size()), c.marker);
    EXPECT_EQ(dst, c.dst);
  }
}

TEST(InverseLineTest, MarkerRebuildsTheIsolatedPixelAndTakesItsLowValue) {
  // Row split of a single inside pixel at column 5 of 8: 1 at low position 2, 128 at
  // high position 6. The inverse rebuilds 0 at column 4 and 1 at column 5.
  const int32_t m[8] = {0, 0, 1, 0, 0, 0, kRowMarker, 0};
  // Pair 2 covers columns 4 and 5. The pixel's value is the 9 in the low half, while the 55 stored
  // under the marker must have no effect on the result.
  const int32_t v[8] = {0, 0, 9, 0, 0, 0, 55, 0};
  int32_t x[8], mo[8];
  InverseLine(v, m, 8, kRowMarker, x, mo);
  EXPECT_EQ(std::vector<int32_t>(mo, mo + 8), (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(x[5], ScaleLow(9));
  // The column direction does not know the row marker: it is kept as a mask value.
  InverseLine(v, m, 8, kColumnMarker, x, mo);
  EXPECT_EQ(mo[5], kRowMarker);
  EXPECT_EQ(mo[4], 1);
}

// A run of two has one low and one high sample, so each is the other's neighbour on both sides.
// The low one becomes 10 - ((4 + 4 + 2) >> 2) = 8 and the high one 4 + ((8 + 8) >> 1) = 12.
// Scaling first would start from 7 instead of 10. The third argument is the phase: 0 puts the low
// sample first, 1 the high one.
TEST(InverseSegmentTest, RunOfTwoUsesItsCoefficientsUnscaled) {
  int32_t y[2];
  const int32_t lo = 10, hi = 4;
  InverseSegment(&lo, &hi, 0, 2, y);
  EXPECT_EQ(y[0], 8);
  EXPECT_EQ(y[1], 12);
  InverseSegment(&lo, &hi, 1, 2, y);  // high sample first
  EXPECT_EQ(y[0], 12);
  EXPECT_EQ(y[1], 8);
}

TEST(InverseSegmentTest, RunOfOneIsTheScaledLowValue) {
  int32_t y = 0;
  // Phase 1 would make the first sample a high one, yet a run of one still reads the low value,
  // because the split moved an isolated odd pixel there. The 100 must be ignored, and -3 scales to
  // -2.1213, hence -2.
  const int32_t lo = -3, hi = 100;
  InverseSegment(&lo, &hi, 1, 1, &y);
  EXPECT_EQ(y, -2);
}

// The textbook 5/3 inverse with whole-sample symmetric extension.
std::vector<int32_t> Plain53Inverse(const std::vector<int32_t>& low, const std::vector<int32_t>& high) {
  const int n = static_cast<int>(low.size() + high.size());
  std::vector<int32_t> x(static_cast<std::size_t>(n));
  // Mirroring the samples about either end makes the missing high neighbour equal to the nearest
  // existing one, so clamping the index is enough: h(-1) is high[0].
  auto h = [&](int k) { return high[static_cast<std::size_t>(k < 0 ? 0 : (k >= static_cast<int>(high.size()) ? high.size() - 1 : k))]; };
  // The even samples must all be finished before the odd ones, since each odd sample averages its
  // reconstructed even neighbours. With low {10, 20} and high {4, 8}: x[0] = 10 - (10 >> 2) = 8
  // and x[2] = 20 - (14 >> 2) = 17, then x[1] = 4 + (25 >> 1) = 16 and x[3] = 8 + 17 = 25.
  for (int k = 0; 2 * k < n; ++k) {
    x[2 * k] = low[k] - ((h(k - 1) + h(k) + 2) >> 2);
  }
  for (int k = 0; 2 * k + 1 < n; ++k) {
    const int32_t left = x[2 * k];
    // For an even length the last odd sample has no right neighbour, and mirroring gives it the
    // left one twice.
    const int32_t right = 2 * k + 2 < n ? x[2 * k + 2] : left;
    x[2 * k + 1] = high[k] + ((left + right) >> 1);
  }
  return x;
}

TEST(InverseLineTest, FullMaskIsThePlainInverseAfterRescaling) {
  std::mt19937 random(3);
  // Lengths are even because the line is read as two halves of n / 2. A mask of ones makes the
  // line a single run from position 0, which is the one case where the masked inverse can be
  // compared with a plain one.
  for (int n : {4, 6, 16, 102, 128}) {
    std::vector<int32_t> v(static_cast<std::size_t>(n)), m(static_cast<std::size_t>(n), 1);
    for (int32_t& value : v) value = static_cast<int32_t>(random() % 2001) - 1000;
    std::vector<int32_t> low, high;
    // Plain53Inverse applies no scale factors, so its inputs are rescaled here, each half with its
    // own function.
    for (int k = 0; k < n / 2; ++k) {
      low.push_back(ScaleLow(v[static_cast<std::size_t>(k)]));
      high.push_back(ScaleHigh(v[static_cast<std::size_t>(n / 2 + k)]));
    }
    std::vector<int32_t> x(static_cast<std::size_t>(n)), mo(static_cast<std::size_t>(n));
    InverseLine(v.data(), m.data(), n, kRowMarker, x.data(), mo.data());
    EXPECT_EQ(x, Plain53Inverse(low, high)) << n;
    EXPECT_EQ(mo, m);
  }
}

TEST(InverseSegmentTest, HugeValuesSaturateInsteadOfOverflowing) {
  // Each step clamped to the 32-bit range, in 64-bit arithmetic: the reference.
  auto clamp = [](int64_t v) { return std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX); };
  std::mt19937 random(9);
  for (int trial = 0; trial < 200; ++trial) {
    // Lengths run from 2 to 10. One is left out because the mirrored neighbour below would then
    // lie outside z. Ten samples take at most five from either half, so eight values each are
    // enough.
    const int n = 2 + static_cast<int>(random() % 9);
    const int phase = static_cast<int>(random() % 2);
    std::vector<int32_t> lo(8), hi(8);
    for (int j = 0; j < 8; ++j) {
      lo[j] = static_cast<int32_t>(random());  // anywhere in the 32-bit range
      hi[j] = static_cast<int32_t>(random());
    }
    // Two int32_t neighbours plus 2 can exceed 32 bits, so the reference keeps its sums in int64_t
    // and clamps after each lifting step. Clamping only at the end would give other results, since
    // the second step reads values the first has already clamped.
    std::vector<int64_t> z(static_cast<std::size_t>(n));
    int li = 0, hj = 0;
    for (int t = 0; t < n; ++t) {
      const bool low = (t + phase) % 2 == 0;
      // Low and high samples are taken from their own arrays in order, whichever comes first. A
      // run of two skips the scaling, matching the rule for short runs.
      const int32_t v = low ? lo[li++] : hi[hj++];
      z[t] = n < 3 ? v : (low ? ScaleLow(v) : ScaleHigh(v));
    }
    // Returns the neighbour at t, or the one on the opposite side when t falls off the run. With n
    // = 2 and phase 0, sample 0 asks for at(-1, 1) and gets z[1], the same value as its right
    // neighbour.
    auto at = [&](int t, int other) { return t >= 0 && t < n ? z[t] : z[other]; };
    for (int t = phase; t < n; t += 2) z[t] = clamp(z[t] - ((at(t - 1, t + 1) + at(t + 1, t - 1) + 2) >> 2));
    for (int t = 1 - phase; t < n; t += 2) z[t] = clamp(z[t] + ((at(t - 1, t + 1) + at(t + 1, t - 1)) >> 1));
    std::vector<int32_t> y(static_cast<std::size_t>(n));
    InverseSegment(lo.data(), hi.data(), phase, n, y.data());
    for (int t = 0; t < n; ++t) ASSERT_EQ(y[t], z[t]) << "trial " << trial << " t " << t;
  }
}

// Builds an ellipse at a random centre, with radii of 5 to 54 rows and 5 to 44 columns, and
// scatters about one pixel in 23 outside it. Inside pixels get value 1 or 2. The number of draws
// depends on the shape, because the noise draw is skipped for pixels within the ellipse.
Plane<int32_t> RandomBlobMask(std::mt19937& random, int rows, int cols) {
  Plane<int32_t> mask;
  mask.Allocate(rows, cols);
  const int cy = static_cast<int>(random() % rows), cx = static_cast<int>(random() % cols);
  const int ry = 5 + static_cast<int>(random() % 50), rx = 5 + static_cast<int>(random() % 40);
  // The last two rows are not written, so they hold what Allocate left there.
  for (int r = 0; r < rows - 2; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double dy = double(r - cy) / ry, dx = double(c - cx) / rx;
      mask(r, c) = (dy * dy + dx * dx < 1.0 || random() % 23 == 0) ? 1 + static_cast<int>(random() % 2) : 0;
    }
  }
  return mask;
}

TEST(InverseTransformTest, PlannedInverseEqualsTheLevelByLevelInverse) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 12; ++trial) {
    const int levels = trial % 8;
    // Sizes must halve evenly at each level: 126 and 102 are divisible by 2, 104 by 8, 112 by 16
    // and 128 by 2^7. Twelve trials cover levels 0 to 7 once and 0 to 3 a second time with other
    // data.
    const int rows = levels <= 1 ? 126 : 128;
    const int cols = levels <= 0 ? 102 : (levels <= 1 ? 102 : (levels <= 3 ? 104 : (levels == 4 ? 112 : 128)));
    const Plane<int32_t> mask = RandomBlobMask(random, rows, cols);
    Plane<int32_t> coefficients;
    coefficients.Allocate(rows, cols);
    for (int i = 0; i < rows * cols; ++i) coefficients.Data()[i] = static_cast<int32_t>(random() % 601) - 300;
    Plane<int32_t> reference, planned, decomposed;
    InverseTransform(coefficients, mask, levels, 126, 102, reference);
    DecomposeShape(mask, levels, decomposed);
    // The planned inverse writes into a plane the caller has sized, and it covers the whole padded
    // area, unlike the reference, which is asked for 126 by 102 samples.
    planned.Allocate(rows, cols);
    InverseTransformPlanned(coefficients, decomposed, PlanInverse(decomposed, levels), planned);
    for (int r = 0; r < 126; ++r) {
      for (int c = 0; c < 102; ++c) {
        // InverseTransform limits its samples to 0..255 while the planned inverse leaves them as
        // computed, so the clamp is applied here before comparing.
        ASSERT_EQ(reference(r, c), std::min(std::max(planned(r, c), 0), 255))
            << "trial " << trial << " at " << r << "," << c;
      }
    }
  }
}

// Masks that give the planned inverse every kind of position: runs of one and two,
// isolated pixels at odd positions (moved by the split), holes and gaps of every width.
enum class MaskKind { kBlob, kSparseNoise, kHalfNoise, kDenseNoise, kStripes, kFull };

Plane<int32_t> MaskOf(MaskKind kind, std::mt19937& random, int rows, int cols) {
  if (kind == MaskKind::kBlob) return RandomBlobMask(random, rows, cols);
  Plane<int32_t> mask;
  mask.Allocate(rows, cols);
  // Percentage of pixels inside for the three noise kinds; stripes and the full mask don't read
  // it.
  const unsigned percent = kind == MaskKind::kSparseNoise ? 8 : (kind == MaskKind::kHalfNoise ? 50 : 92);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      bool inside = false;
      switch (kind) {
        // Columns 0 and 1 of each five are inside, except on rows 3, 10, 17 and so on, where the
        // choice is inverted and columns 2 to 4 are inside. Along rows this gives runs of two and
        // three; down columns it gives isolated pixels at both odd and even rows, and runs broken
        // by holes of one.
        case MaskKind::kStripes: inside = (c % 5 < 2) != (r % 7 == 3); break;
        case MaskKind::kFull: inside = true; break;
        default: inside = random() % 100 < percent; break;
      }
      mask(r, c) = inside ? 1 + static_cast<int>(random() % 2) : 0;
    }
  }
  return mask;
}

// The padded width of a photo's planes of 128 rows at a level count.
int PhotoCols(int levels) { return levels <= 3 ? 104 : (levels == 4 ? 112 : 128); }

// The plan of a mask's inside, with the decomposition it is made from.
InversePlan PlanOf(const Plane<int32_t>& mask, int levels, Plane<int32_t>& decomposed) {
  // The decomposition is handed back as well because InverseTransformPlanned needs it together
  // with the plan, and the two must come from the same mask and level count.
  DecomposeShape(mask, levels, decomposed);
  return PlanInverse(decomposed, levels);
}

TEST(InverseTransformTest, PlannedInverseEqualsTheLevelByLevelInverseForEveryMaskAndMagnitude) {
  struct Case {
    MaskKind mask;
    int levels;
    int64_t magnitude;  // coefficients uniform in -magnitude..magnitude
  };
  const Case cases[] = {
      {MaskKind::kSparseNoise, 3, 300},     {MaskKind::kHalfNoise, 3, 300},
      {MaskKind::kDenseNoise, 3, 300},      {MaskKind::kStripes, 4, 300},
      {MaskKind::kFull, 5, 300},            {MaskKind::kHalfNoise, 7, 50},
      {MaskKind::kBlob, 2, 300},            {MaskKind::kDenseNoise, 6, 2000},
      // Large enough that the level's bound must be measured, and that some levels take
      // the saturating way.
      {MaskKind::kDenseNoise, 3, int64_t{1} << 24}, {MaskKind::kBlob, 4, int64_t{1} << 26},
      {MaskKind::kFull, 3, int64_t{1} << 28},       {MaskKind::kHalfNoise, 3, INT32_MAX},
      {MaskKind::kStripes, 5, INT32_MAX},
  };
  std::mt19937 random(29);
  for (const Case& c : cases) {
    const int rows = 128;
    const int cols = PhotoCols(c.levels);
    const Plane<int32_t> mask = MaskOf(c.mask, random, rows, cols);
    Plane<int32_t> coefficients;
    coefficients.Allocate(rows, cols);
    std::uniform_int_distribution<int64_t> value(-c.magnitude, c.magnitude);
    for (int i = 0; i < rows * cols; ++i) {
      coefficients.Data()[i] = static_cast<int32_t>(std::max<int64_t>(value(random), INT32_MIN));
    }
    // The reference before clamping: InverseLevel level by level on the coefficients
    // where the decomposed mask is non-zero, over the whole plane.
    Plane<int32_t> decomposed;
    DecomposeShape(mask, c.levels, decomposed);
    Plane<int32_t> reference;
    reference.Allocate(rows, cols);
    // The inverse must ignore coefficients outside the decomposed mask, so they are zeroed in the
    // reference. The planned route gets the untouched coefficients and has to skip them through
    // its plan.
    for (int i = 0; i < rows * cols; ++i) {
      reference.Data()[i] = decomposed.Data()[i] > 0 ? coefficients.Data()[i] : 0;
    }
    // InverseLevel updates the mask along with the values, so it works on a copy and the
    // decomposition stays intact for the planned call. Levels run from the coarsest down to 1, as
    // each one rebuilds the low block the next reads.
    Plane<int32_t> working = decomposed;
    for (int level = c.levels; level >= 1; --level) InverseLevel(reference, working, level);
    Plane<int32_t> planned;
    planned.Allocate(rows, cols);
    InverseTransformPlanned(coefficients, decomposed, PlanInverse(decomposed, c.levels), planned);
    for (int i = 0; i < rows * cols; ++i) {
      // Compared without a clamp to sample range, so a difference in saturation anywhere in the
      // padded plane shows up.
      ASSERT_EQ(planned.Data()[i], reference.Data()[i])
          << "mask " << static_cast<int>(c.mask) << " levels " << c.levels << " magnitude "
          << c.magnitude << " at " << i / cols << "," << i % cols;
    }
  }
}

// The three components at once give each component's own planned inverse, all-zero ones
// (nullptr) zero; values that may leave the 32-bit range are refused, for the caller to
// take them one by one.
TEST(InverseTransformTest, ThreeAtOnceEqualEachComponentsPlannedInverse) {
  struct Case {
    MaskKind mask;
    int levels;
    int64_t magnitude;
    bool present[3];
    bool together;  // expected from InverseTransformThree
  };
  // Two rows expect a refusal: full-range coefficients, and a plan of zero levels, which the
  // combined inverse does not take even with small values. Magnitude 2^22 is still accepted.
  const Case cases[] = {
      {MaskKind::kBlob, 5, 300, {true, true, true}, true},
      {MaskKind::kSparseNoise, 3, 300, {true, false, true}, true},
      {MaskKind::kHalfNoise, 4, 2000, {false, true, false}, true},
      {MaskKind::kDenseNoise, 6, 300, {false, false, true}, true},
      {MaskKind::kStripes, 5, 50, {true, true, false}, true},
      {MaskKind::kFull, 7, 300, {true, true, true}, true},
      {MaskKind::kDenseNoise, 3, int64_t{1} << 22, {true, true, true}, true},
      {MaskKind::kHalfNoise, 3, INT32_MAX, {true, false, true}, false},
      {MaskKind::kBlob, 2, 300, {true, true, true}, true},
      {MaskKind::kFull, 0, 300, {true, true, true}, false},
  };
  std::mt19937 random(47);
  for (const Case& c : cases) {
    const int rows = 128;
    const int cols = PhotoCols(c.levels);
    Plane<int32_t> decomposed;
    const InversePlan plan = PlanOf(MaskOf(c.mask, random, rows, cols), c.levels, decomposed);
    Plane<int32_t> coefficients[3];
    // Pointers start null, and a component that is not present keeps null here. Its own plane is
    // filled with zeros, so the separate inverse below yields the zeros that the combined one must
    // give for it.
    const Plane<int32_t>* given[3] = {};
    std::uniform_int_distribution<int64_t> value(-c.magnitude, c.magnitude);
    for (int j = 0; j < 3; ++j) {
      coefficients[j].Allocate(rows, cols);
      for (int i = 0; i < rows * cols; ++i) {
        coefficients[j].Data()[i] = c.present[j] ? static_cast<int32_t>(std::max<int64_t>(value(random), INT32_MIN)) : 0;
      }
      if (c.present[j]) given[j] = &coefficients[j];
    }
    InterleavedPlane together;
    ASSERT_EQ(InverseTransformThree(given, plan, together), c.together)
        << "mask " << static_cast<int>(c.mask) << " levels " << c.levels;
    // After a refusal there is no combined result to compare.
    if (!c.together) continue;
    int32_t lines[3][kMaxPadded];
    for (int j = 0; j < 3; ++j) {
      Plane<int32_t> alone;
      alone.Allocate(rows, cols);
      InverseTransformPlanned(coefficients[j], decomposed, plan, alone);
      for (int r = 0; r < rows; ++r) {
        // Each call unpacks the row into all three component lines; the loop over j then checks
        // one of them against that component's separate inverse.
        together.SplitRow(r, cols, lines[0], lines[1], lines[2]);
        for (int k = 0; k < cols; ++k) {
          ASSERT_EQ(lines[j][k], alone(r, k)) << "mask " << static_cast<int>(c.mask) << " levels "
                                              << c.levels << " component " << j << " at " << r << "," << k;
        }
      }
    }
  }
}

// A sink that keeps every row it is handed, with the positions its spans cover.
class KeptRows : public QuadRowSink {
 public:
  explicit KeptRows(int cols) : cols_(cols) {}
  // A row holds four values per column, with component j at quads[4 * c + j]. Spans count pairs of
  // columns and exclude their end, so first 3 and end 5 cover columns 6 to 9, that is quads 24 to
  // 39. Values outside the spans are not read and stay zero in the copy. Twice a span's end must
  // not exceed cols_, as the writes are not bounds-checked.
  void Row(int r, const int32_t* quads, const InversePlan::Span* spans, int count) override {
    order.push_back(r);
    std::vector<int32_t> row(static_cast<std::size_t>(4 * cols_), 0);
    std::vector<bool> covered(static_cast<std::size_t>(cols_), false);
    for (int i = 0; i < count; ++i) {
      for (int c = 2 * spans[i].first; c < 2 * spans[i].end; ++c) {
        covered[c] = true;
        std::copy(quads + 4 * c, quads + 4 * c + 4, row.begin() + 4 * c);
      }
    }
    values.push_back(row);
    spanned.push_back(covered);
  }
  std::vector<int> order;
  std::vector<std::vector<int32_t>> values;
  std::vector<std::vector<bool>> spanned;

 private:
  int cols_;
};

// Without zeros asked for, the rows come top to bottom, each with spans that cover every
// position where a component's inverse is not 0, holding its values there; a coefficient
// beyond the bound, read only by the last level, is refused after some rows were handed
// out.
TEST(InverseTransformTest, ThreeAtOnceHandsOutEachRowWithTheSpansOfItsRuns) {
  struct Case {
    MaskKind mask;
    int levels;
    bool huge;  // one coefficient of the last level's bands beyond the bound
  };
  const Case cases[] = {
      {MaskKind::kBlob, 3, false},     {MaskKind::kSparseNoise, 4, false}, {MaskKind::kHalfNoise, 2, false},
      {MaskKind::kStripes, 5, false},  {MaskKind::kFull, 3, false},        {MaskKind::kFull, 3, true},
  };
  std::mt19937 random(53);
  for (const Case& c : cases) {
    const int rows = 128;
    const int cols = PhotoCols(c.levels);
    Plane<int32_t> decomposed;
    const InversePlan plan = PlanOf(MaskOf(c.mask, random, rows, cols), c.levels, decomposed);
    Plane<int32_t> coefficients[3];
    std::uniform_int_distribution<int32_t> value(-300, 300);
    for (Plane<int32_t>& plane : coefficients) {
      plane.Allocate(rows, cols);
      for (int i = 0; i < rows * cols; ++i) plane.Data()[i] = value(random);
    }
    // The bottom right corner lies in the high half of both directions of level 1, so coarser
    // levels never touch it, and it feeds the bottom of the picture. The full mask makes sure the
    // position is inside.
    if (c.huge) coefficients[1](rows - 1, cols - 1) = int32_t{1} << 27;
    const Plane<int32_t>* given[3] = {&coefficients[0], &coefficients[1], &coefficients[2]};
    QuadWork work;
    KeptRows kept(cols);
    const bool together = InverseTransformThree(given, plan, work, kept, false);
    const std::string what = "mask " + std::to_string(static_cast<int>(c.mask)) + " levels " + std::to_string(c.levels);
    ASSERT_EQ(together, !c.huge) << what;
    // A false return can come after rows have already reached the sink, so a caller has to discard
    // or overwrite them.
    if (c.huge) {
      EXPECT_GT(kept.order.size(), 0u) << what;
      EXPECT_LT(kept.order.size(), static_cast<std::size_t>(rows)) << what;
      continue;
    }
    ASSERT_EQ(kept.order.size(), static_cast<std::size_t>(rows)) << what;
    for (int r = 0; r < rows; ++r) ASSERT_EQ(kept.order[r], r) << what;
    for (int j = 0; j < 3; ++j) {
      Plane<int32_t> alone;
      alone.Allocate(rows, cols);
      InverseTransformPlanned(coefficients[j], decomposed, plan, alone);
      for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < cols; ++k) {
          // Spans may cover more than needed, so covered positions are compared by value, zero or
          // not. An uncovered position is right only if the separate inverse is zero there.
          if (kept.spanned[r][k]) {
            ASSERT_EQ(kept.values[r][4 * k + j], alone(r, k)) << what << " component " << j << " at " << r << "," << k;
          } else {
            ASSERT_EQ(alone(r, k), 0) << what << " component " << j << " at " << r << "," << k;
          }
        }
      }
    }
  }
}

// The plan taken during the decomposition is the one rebuilt from the decomposed inside
// mask, and the decomposition is DecomposeMask's; a mask with region-2 values (not its
// own inside mask) and one of odd shape take the general way with the same results.
TEST(DecomposeMaskTest, PlannedDecompositionEqualsDecompositionThenPlan) {
  std::mt19937 random(37);
  const MaskKind kinds[] = {MaskKind::kBlob,    MaskKind::kSparseNoise, MaskKind::kHalfNoise,
                            MaskKind::kDenseNoise, MaskKind::kStripes,  MaskKind::kFull};
  for (const MaskKind kind : kinds) {
    for (int levels = 0; levels <= 7; ++levels) {
      for (const bool regionTwo : {false, true}) {
        const int rows = levels <= 1 ? 126 : 128;
        const int cols = levels <= 1 ? 102 : (levels <= 3 ? 104 : (levels == 4 ? 112 : 128));
        Plane<int32_t> mask = MaskOf(kind, random, rows, cols);
        if (!regionTwo) {
          // Turning region 2 into 1 leaves a mask that is equal to its own inside mask. Without
          // this step, the expected mask keeps its 2s while the reference plan still comes from
          // the shape.
          for (int i = 0; i < rows * cols; ++i) mask.Data()[i] = mask.Data()[i] != 0 ? 1 : 0;
        }
        const std::string what = "mask " + std::to_string(static_cast<int>(kind)) + " levels " +
                                 std::to_string(levels) + (regionTwo ? " with region 2" : "");
        // DecomposeMask works in place, so it gets a copy and the original mask stays available
        // for the two other decompositions.
        Plane<int32_t> expected = mask;
        DecomposeMask(expected, levels);
        Plane<int32_t> inside;
        DecomposeShape(mask, levels, inside);
        const InversePlan reference = PlanInverse(inside, levels);
        Plane<int32_t> decomposed;
        const InversePlan plan = DecomposeMaskPlanned(mask, levels, decomposed);
        ASSERT_EQ(decomposed.Rows(), rows) << what;
        ASSERT_EQ(decomposed.Cols(), cols) << what;
        for (int i = 0; i < rows * cols; ++i) {
          ASSERT_EQ(decomposed.Data()[i], expected.Data()[i]) << what << " at " << i;
        }
        // The reference plan is built from DecomposeShape's result in both passes, so the plan
        // must not depend on whether an inside pixel is 1 or 2.
        ExpectSamePlan(plan, reference, what);
      }
    }
  }
}

TEST(DecomposeMaskTest, SplitLevelIsSplitLineOnEveryRowThenEveryColumn) {
  std::mt19937 random(31);
  for (const MaskKind kind : {MaskKind::kBlob, MaskKind::kSparseNoise, MaskKind::kHalfNoise,
                              MaskKind::kDenseNoise, MaskKind::kStripes}) {
    for (int levels = 1; levels <= 7; ++levels) {
      Plane<int32_t> plane = MaskOf(kind, random, 128, 128);
      Plane<int32_t> expected = plane;
      // Each level splits the top left block left by the one before: 128 square at level 1, 64 at
      // level 2, down to 2 at level 7. Rows come first and columns second, so the column split
      // also sees the row markers just written; swapping the passes would place different markers.
      for (int level = 1; level <= levels; ++level) {
        const int rows = 128 >> (level - 1), cols = 128 >> (level - 1);
        int32_t src[128], dst[128];
        for (int r = 0; r < rows; ++r) {
          // SplitLine gets its source and destination apart, so the row is copied out before being
          // written back in place. Columns are gathered into src because it expects contiguous
          // values.
          std::copy(expected.Row(r), expected.Row(r) + cols, src);
          SplitLine(src, expected.Row(r), cols, kRowMarker);
        }
        for (int col = 0; col < cols; ++col) {
          for (int r = 0; r < rows; ++r) src[r] = expected(r, col);
          SplitLine(src, dst, rows, kColumnMarker);
          for (int r = 0; r < rows; ++r) expected(r, col) = dst[r];
        }
      }
      DecomposeMask(plane, levels);
      for (int i = 0; i < 128 * 128; ++i) {
        ASSERT_EQ(plane.Data()[i], expected.Data()[i])
            << "mask " << static_cast<int>(kind) << " levels " << levels << " at " << i;
      }
    }
  }
}

TEST(InverseTransformTest, ZeroLevelsCopyAndClampTheCoefficients) {
  Plane<int32_t> mask, coefficients, samples;
  mask.Allocate(2, 3);
  coefficients.Allocate(2, 3);
  // The values cover both clamps (-5 to 0, 300 to 255), a region-2 pixel that counts as inside,
  // and two nonzero coefficients, 77 and 9, that must vanish because their mask is 0.
  const int32_t m[6] = {1, 1, 0, 2, 0, 1};
  const int32_t v[6] = {-5, 300, 77, 128, 9, 255};
  for (int i = 0; i < 6; ++i) {
    mask.Data()[i] = m[i];
    coefficients.Data()[i] = v[i];
  }
  InverseTransform(coefficients, mask, 0, 2, 3, samples);
  const int32_t expected[6] = {0, 255, 0, 128, 0, 255};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(samples.Data()[i], expected[i]) << i;
}

TEST(DecomposeMaskTest, TwoLevelsOfAFullRegion) {
  Plane<int32_t> plane;
  plane.Allocate(8, 8);
  // Rows 6 and 7 and columns 5 to 7 are not set, so the zeros expected from them rely on Allocate
  // clearing the plane.
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 5; ++c) plane(r, c) = 1;  // 6 rows, 5 columns inside
  }
  DecomposeMask(plane, 2);
  // Level 1 halves: columns 0-4 -> low 0-2 (3), high 4-5 (2); rows 0-5 -> low 0-2,
  // high 4-6. Level 2 on the 4 x 4 low block: its 3 x 3 inside -> low 2 x 2, high 1 x 1.
  const int32_t expected[8][8] = {
      {1, 1, 1, 0, 1, 1, 0, 0}, {1, 1, 1, 0, 1, 1, 0, 0}, {1, 1, 1, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 1, 0, 1, 1, 0, 0}, {1, 1, 1, 0, 1, 1, 0, 0}, {1, 1, 1, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(plane(r, c), expected[r][c]) << r << "," << c;
  }
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
