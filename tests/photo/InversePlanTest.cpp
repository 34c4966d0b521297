// The inverse's plan against one built the slow way: the working mask rebuilt level by
// level with RebuildLineMask, each position's code read from the run it lies in.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "photo/DecodeContext.h"
#include "photo/InverseWavelet.h"
#include "photo/InversePlan.h"
#include "photo/WltFormat.h"
#include "tests/photo/PlanExpect.h"

namespace krdx {
namespace wlt {
namespace {

constexpr int kGap = 8;  // gaps between spans shorter than this are closed

// The code of position t of a line of inside flags, from the run it lies in.
uint8_t RunCode(const std::vector<bool>& in, int t) {
  const int n = static_cast<int>(in.size());
  if (!in[t]) return 0;
  int s = t;
  while (s > 0 && in[s - 1]) --s;
  int e = t + 1;
  while (e < n && in[e]) ++e;
  const int length = e - s;
  uint8_t code = InversePlan::kInside;
  if (length >= 2) code |= InversePlan::kLift;
  if (length != 2) code |= InversePlan::kScale;
  if (t > s) code |= InversePlan::kUp;
  if (t + 1 < e) code |= InversePlan::kDown;
  if (length == 1 && t % 2 == 1) code |= InversePlan::kFromLow;
  return code;
}

// The lanes covered by the spans of `u`, the spans appended to plan.spans.
std::vector<bool> Spans(const std::vector<bool>& u, InversePlan& plan) {
  const int n = static_cast<int>(u.size());
  std::vector<std::pair<int, int>> runs;
  for (int s = 0; s < n;) {
    if (!u[s]) {
      ++s;
      continue;
    }
    int e = s;
    while (e < n && u[e]) ++e;
    if (!runs.empty() && s - runs.back().second < kGap) {
      runs.back().second = e;
    } else {
      runs.push_back({s, e});
    }
    s = e;
  }
  std::vector<bool> covered(u.size(), false);
  for (const auto& run : runs) {
    plan.spans.push_back(InversePlan::Span{static_cast<uint8_t>(run.first), static_cast<uint8_t>(run.second)});
    for (int i = run.first; i < run.second; ++i) covered[i] = true;
  }
  return covered;
}

// The inside mask (every value but 0 made 1), decomposed by DecomposeMask.
Plane<int32_t> SlowShape(const Plane<int32_t>& mask, int levels) {
  Plane<int32_t> w = mask;
  for (int i = 0; i < w.Rows() * w.Cols(); ++i) w.Data()[i] = w.Data()[i] != 0 ? 1 : 0;
  DecomposeMask(w, levels);
  return w;
}

InversePlan SlowPlan(const Plane<int32_t>& mask, int levels) {
  Plane<int32_t> w = SlowShape(mask, levels);
  InversePlan plan;
  plan.levels.resize(static_cast<std::size_t>(levels) + 1);
  for (int level = levels; level >= 1; --level) {
    InversePlan::Level& out = plan.levels[level];
    const int rows = w.Rows() >> (level - 1);
    const int cols = w.Cols() >> (level - 1);
    out.rows = rows;
    out.cols = cols;
    std::vector<int32_t> m(kMaxPadded), mo(kMaxPadded);
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) m[r] = w(r, c);
      RebuildLineMask(m.data(), rows, kColumnMarker, mo.data());
      for (int r = 0; r < rows; ++r) w(r, c) = mo[r];
    }
    auto inside = [&](int r) {
      std::vector<bool> line(cols);
      for (int c = 0; c < cols; ++c) line[c] = r >= 0 && r < rows && w(r, c) == 1;
      return line;
    };
    out.columnSpans = plan.spanStarts.size();
    std::vector<std::vector<bool>> covered;
    for (int k = 0; k < rows / 2; ++k) {
      plan.spanStarts.push_back(static_cast<uint32_t>(plan.spans.size()));
      std::vector<bool> u = inside(2 * k);
      const std::vector<bool> odd = inside(2 * k + 1);
      for (int c = 0; c < cols; ++c) u[c] = u[c] || odd[c];
      covered.push_back(Spans(u, plan));
    }
    out.columnLines = plan.lineStarts.size();
    for (int r = 0; r < rows; ++r) {
      // The column line of plane row r: lane c is column c at position r.
      plan.lineStarts.push_back(static_cast<uint32_t>(plan.exceptions.size()));
      plan.outsideStarts.push_back(static_cast<uint32_t>(plan.outside.size()));
      for (int c = 0; c < cols; ++c) {
        if (!covered[r / 2][c]) continue;
        std::vector<bool> column(rows);
        for (int i = 0; i < rows; ++i) column[i] = w(i, c) == 1;
        const uint8_t code = RunCode(column, r);
        if (code == InversePlan::kInterior) continue;
        if (code == 0) {
          plan.outside.push_back(static_cast<uint8_t>(c));
        } else {
          plan.exceptions.push_back(InversePlan::Exception{static_cast<uint8_t>(c), code});
        }
      }
    }
    out.rowSpans = plan.spanStarts.size();
    out.rowLines = plan.lineStarts.size();
    const int half = cols / 2;
    for (int r = 0; r < rows; ++r) {
      RebuildLineMask(w.Row(r), cols, kRowMarker, mo.data());
      std::copy(mo.begin(), mo.begin() + cols, w.Row(r));
      std::vector<bool> row(cols), u(half);
      for (int c = 0; c < cols; ++c) row[c] = mo[c] == 1;
      for (int k = 0; k < half; ++k) u[k] = row[2 * k] || row[2 * k + 1];
      plan.spanStarts.push_back(static_cast<uint32_t>(plan.spans.size()));
      const std::vector<bool> span = Spans(u, plan);
      // The lanes of the halves are the row's even and its odd positions.
      for (int phase = 0; phase < 2; ++phase) {
        plan.lineStarts.push_back(static_cast<uint32_t>(plan.exceptions.size()));
        plan.outsideStarts.push_back(static_cast<uint32_t>(plan.outside.size()));
        for (int k = 0; k < half; ++k) {
          if (!span[k]) continue;
          const uint8_t code = RunCode(row, 2 * k + phase);
          if (code == InversePlan::kInterior) continue;
          if (code == 0) {
            plan.outside.push_back(static_cast<uint8_t>(k));
          } else {
            plan.exceptions.push_back(InversePlan::Exception{static_cast<uint8_t>(k), code});
          }
        }
      }
    }
  }
  plan.spanStarts.push_back(static_cast<uint32_t>(plan.spans.size()));
  plan.lineStarts.push_back(static_cast<uint32_t>(plan.exceptions.size()));
  plan.outsideStarts.push_back(static_cast<uint32_t>(plan.outside.size()));
  return plan;
}

enum class Kind { kNoise, kBlob, kStripes, kLone, kFull, kEmpty };

// A mask of 0 and 1 (some values 2 when regionTwo) of the given kind; density in 1/16.
Plane<int32_t> RandomMask(std::mt19937& random, int rows, int cols, Kind kind, int density, bool regionTwo) {
  Plane<int32_t> mask;
  mask.Allocate(rows, cols);
  const int cr = static_cast<int>(random() % static_cast<unsigned>(rows));
  const int cc = static_cast<int>(random() % static_cast<unsigned>(cols));
  const int radius = 1 + static_cast<int>(random() % static_cast<unsigned>(std::max(rows, cols)));
  const int period = 2 + static_cast<int>(random() % 9);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      bool in = false;
      switch (kind) {
        case Kind::kNoise: in = static_cast<int>(random() % 16) < density; break;
        case Kind::kBlob:
          in = (r - cr) * (r - cr) + (c - cc) * (c - cc) < radius * radius ||
               static_cast<int>(random() % 64) < density;
          break;
        case Kind::kStripes: in = (c + r * (density % 3)) % period < period / 2; break;
        case Kind::kLone: in = random() % 97 == 0; break;
        case Kind::kFull: in = true; break;
        case Kind::kEmpty: in = false; break;
      }
      mask(r, c) = in ? (regionTwo && random() % 5 == 0 ? 2 : 1) : 0;
    }
  }
  return mask;
}

// Every shape a decode has (the picture padded for 0 to 7 levels) and a few others,
// with masks of every kind: the planned decomposition is DecomposeMask's, its plan and
// PlanInverse's are the slow one.
TEST(InversePlanTest, PlansEqualTheSlowPlanOverManyMasks) {
  struct Shape {
    int rows, cols, levels;
  };
  std::vector<Shape> shapes;
  for (int levels = 0; levels <= kMaxDecodedLevels; ++levels) {
    shapes.push_back({static_cast<int>(PaddedSize(kHeight, levels)), static_cast<int>(PaddedSize(kWidth, levels)), levels});
  }
  shapes.push_back({128, 128, 7});
  shapes.push_back({2, 2, 1});
  shapes.push_back({8, 64, 3});
  shapes.push_back({64, 8, 2});
  shapes.push_back({128, 66, 1});
  shapes.push_back({40, 120, 2});
  const Kind kinds[] = {Kind::kNoise, Kind::kBlob, Kind::kStripes, Kind::kLone, Kind::kFull, Kind::kEmpty};
  std::mt19937 random(20261222);
  int count = 0;
  for (const Shape& shape : shapes) {
    for (const Kind kind : kinds) {
      for (int density = 1; density < 16; density += 3) {
        for (const bool regionTwo : {false, true}) {
          const Plane<int32_t> mask = RandomMask(random, shape.rows, shape.cols, kind, density, regionTwo);
          const std::string what = std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + " levels " +
                                   std::to_string(shape.levels) + " kind " + std::to_string(static_cast<int>(kind)) +
                                   " density " + std::to_string(density) + (regionTwo ? " region 2" : "");
          const InversePlan slow = SlowPlan(mask, shape.levels);
          Plane<int32_t> expected = mask;
          DecomposeMask(expected, shape.levels);
          Plane<int32_t> decomposed;
          decomposed.Allocate(shape.rows, shape.cols);
          decomposed.Fill(77);  // kept storage: every value is written
          const InversePlan planned = DecomposeMaskPlanned(mask, shape.levels, decomposed);
          for (int i = 0; i < shape.rows * shape.cols; ++i) {
            ASSERT_EQ(decomposed.Data()[i], expected.Data()[i]) << what << " at " << i;
          }
          ExpectSamePlan(planned, slow, what + " planned");
          Plane<int32_t> inside;
          DecomposeShape(mask, shape.levels, inside);
          ExpectSamePlan(PlanInverse(inside, shape.levels), slow, what + " from the decomposition");
          if (HasFatalFailure()) return;
          ++count;
        }
      }
    }
  }
  EXPECT_EQ(count, static_cast<int>(shapes.size()) * 6 * 5 * 2);
}

// Only the values 1, 128 and 129 of a decomposition matter to its plan: any other value
// where the decomposition has 0 leaves the plan as it is.
TEST(InversePlanTest, OtherValuesOfADecompositionBehaveAsZero) {
  const int32_t others[] = {2, 5, 127, 130, 255, 256, 257, 384, 385, 1000, 65537, -1, -127, -128, INT32_MIN, INT32_MAX};
  std::mt19937 random(11);
  for (int levels = 1; levels <= 4; ++levels) {
    const int rows = static_cast<int>(PaddedSize(kHeight, levels));
    const int cols = static_cast<int>(PaddedSize(kWidth, levels));
    for (const Kind kind : {Kind::kNoise, Kind::kBlob, Kind::kLone}) {
      const Plane<int32_t> mask = RandomMask(random, rows, cols, kind, 7, false);
      Plane<int32_t> decomposed = SlowShape(mask, levels);
      const InversePlan slow = SlowPlan(mask, levels);
      for (int i = 0; i < rows * cols; ++i) {
        if (decomposed.Data()[i] == 0 && random() % 3 == 0) {
          decomposed.Data()[i] = others[random() % (sizeof(others) / sizeof(others[0]))];
        }
      }
      ExpectSamePlan(PlanInverse(decomposed, levels), slow, "levels " + std::to_string(levels) + " kind " +
                                                              std::to_string(static_cast<int>(kind)));
    }
  }
}

// DecomposeShape is DecomposeMask of the inside mask, whatever the values of the mask
// (region 2, values a mask never has) and the shape of the plane.
TEST(InversePlanTest, DecomposeShapeIsDecomposeMaskOfTheInsideMask) {
  const int32_t values[] = {1, 2, 3, 128, 129, 255, 256, 65537, -1, INT32_MIN, INT32_MAX};
  std::mt19937 random(17);
  struct Shape {
    int rows, cols, levels;
  };
  std::vector<Shape> shapes = {{128, 128, 7}, {2, 2, 1}, {6, 10, 2}, {128, 100, 3}};
  for (int levels = 0; levels <= kMaxDecodedLevels; ++levels) {
    shapes.push_back({static_cast<int>(PaddedSize(kHeight, levels)), static_cast<int>(PaddedSize(kWidth, levels)), levels});
  }
  for (const Shape& shape : shapes) {
    for (const Kind kind : {Kind::kNoise, Kind::kBlob, Kind::kLone, Kind::kFull}) {
      Plane<int32_t> mask = RandomMask(random, shape.rows, shape.cols, kind, 9, false);
      for (int i = 0; i < shape.rows * shape.cols; ++i) {
        if (mask.Data()[i] != 0) mask.Data()[i] = values[random() % (sizeof(values) / sizeof(values[0]))];
      }
      const Plane<int32_t> expected = SlowShape(mask, shape.levels);
      Plane<int32_t> decomposed;
      DecomposeShape(mask, shape.levels, decomposed);
      ASSERT_EQ(decomposed.Rows(), shape.rows);
      ASSERT_EQ(decomposed.Cols(), shape.cols);
      for (int i = 0; i < shape.rows * shape.cols; ++i) {
        ASSERT_EQ(decomposed.Data()[i], expected.Data()[i])
            << shape.rows << "x" << shape.cols << " levels " << shape.levels << " kind "
            << static_cast<int>(kind) << " at " << i;
      }
    }
  }
}

// Lone pixels at every odd and even place of a small plane: each ends in its low band
// with the markers the split leaves, and every plan entry points at it.
TEST(InversePlanTest, LonePixelsAtEveryPlaceOfASmallPlane) {
  for (int levels = 1; levels <= 3; ++levels) {
    for (int at = 0; at < 16 * 16; ++at) {
      Plane<int32_t> mask;
      mask.Allocate(16, 16);
      mask.Data()[at] = 1;
      mask.Data()[(at * 7 + 3) % 256] = 1;
      const std::string what = "levels " + std::to_string(levels) + " at " + std::to_string(at);
      Plane<int32_t> expected = mask;
      DecomposeMask(expected, levels);
      Plane<int32_t> decomposed;
      const InversePlan planned = DecomposeMaskPlanned(mask, levels, decomposed);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(decomposed.Data()[i], expected.Data()[i]) << what << " at " << i;
      ExpectSamePlan(planned, SlowPlan(mask, levels), what);
      if (HasFatalFailure()) return;
    }
  }
}

// A plane whose halvings give odd sizes (not a padded plane) is decomposed as
// DecomposeMask does it, every position written and the odd last ones kept.
TEST(InversePlanTest, OddSizesAtSomeLevelTakeTheGeneralWay) {
  std::mt19937 random(5);
  const int shapes[][3] = {{6, 10, 2}, {12, 14, 2}, {10, 6, 3}, {128, 100, 3}};
  for (const auto& shape : shapes) {
    const Plane<int32_t> mask = RandomMask(random, shape[0], shape[1], Kind::kNoise, 8, false);
    Plane<int32_t> expected = mask;
    DecomposeMask(expected, shape[2]);
    Plane<int32_t> decomposed;
    const InversePlan planned = DecomposeMaskPlanned(mask, shape[2], decomposed);
    for (int i = 0; i < shape[0] * shape[1]; ++i) ASSERT_EQ(decomposed.Data()[i], expected.Data()[i]) << i;
    Plane<int32_t> inside;
    DecomposeShape(mask, shape[2], inside);
    ExpectSamePlan(planned, PlanInverse(inside, shape[2]), std::to_string(shape[0]) + "x" + std::to_string(shape[1]));
  }
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
