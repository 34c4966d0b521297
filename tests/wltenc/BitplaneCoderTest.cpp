// The bit-plane coder on small hand-made coefficient planes: what it codes where, and the rate
// fit that makes a component's data exactly fill its segment.
#include <gtest/gtest.h>

#include <random>

#include "tools/wltenc/BitplaneCoder.h"
#include "tools/wltenc/QmCoder.h"

namespace krdx::wltenc {
namespace {

// Two levels: the padded plane is 104 x 128, the low band 26 x 32.
struct Plane2 {
  Geometry g = MakeGeometry(2);
  std::vector<int32_t> coef = std::vector<int32_t>(static_cast<size_t>(g.Size()), 0);
  std::vector<int32_t> pass = std::vector<int32_t>(static_cast<size_t>(g.Size()), 0);
  int32_t& C(int r, int c) { return coef[static_cast<size_t>(r) * g.width + c]; }
  int32_t& P(int r, int c) { return pass[static_cast<size_t>(r) * g.width + c]; }
  ComponentInput Input(int bitPlanes) const {
    ComponentInput in;
    in.coefficients = &coef;
    in.passPlane = &pass;
    in.geometry = g;
    in.pass = 1;
    in.bitPlanes = bitPlanes;
    return in;
  }
};

std::vector<CodedSymbol> Symbols(std::initializer_list<std::pair<int, int>> list) {
  std::vector<CodedSymbol> out;
  for (auto [m, s] : list) out.push_back({static_cast<uint8_t>(m), static_cast<uint8_t>(s)});
  return out;
}

TEST(BitplaneCoder, LowBandCoefficientIsRefinedPlaneByPlane) {
  // 13 = 1101b: significant in plane 3, then refinement bits 1, 0, 1.
  Plane2 p;
  p.P(0, 0) = 1;
  p.C(0, 0) = 13;
  const WalkResult w = WalkComponent(p.Input(3), -1, 1 << 20);
  EXPECT_EQ(w.symbols,
            Symbols({{kLowBandModel, 0}, {kRefineModel, 1}, {kRefineModel, 0}, {kRefineModel, 1}}));
  EXPECT_EQ(w.reconstruction[0], 13);
  EXPECT_EQ(w.precision[0], 0);
}

TEST(BitplaneCoder, ZeroTreeRootHidesItsDescendantsIsolatedZeroDoesNot) {
  // Subband 1 of level 2 starts at column 26; its children are at level 1, column 52 on.
  for (int32_t child : {0, 5}) {
    Plane2 p;
    p.P(0, 26) = 1;  // level-2 parent, small
    p.C(0, 26) = 1;
    for (int dr = 0; dr < 2; ++dr) {
      for (int dc = 0; dc < 2; ++dc) p.P(dr, 52 + dc) = 1;
    }
    p.C(1, 53) = child;
    const WalkResult w = WalkComponent(p.Input(2), -1, 1 << 20);
    // Plane 2, threshold 4: the parent is a zero-tree root unless a child reaches 4.
    ASSERT_FALSE(w.symbols.empty());
    EXPECT_EQ(w.symbols[0].model, kSubbandModel);
    if (child == 0) {
      EXPECT_EQ(w.symbols[0].symbol, 2);
      EXPECT_EQ(w.symbols[1].model, kSubbandModel);  // plane 1 comes next: children skipped
    } else {
      EXPECT_EQ(w.symbols[0].symbol, 3);
      for (int i = 1; i <= 4; ++i) EXPECT_EQ(w.symbols[i].model, kFinestModel) << i;
      EXPECT_EQ(w.symbols[4].symbol, 0);  // (1, 53) is the fourth child visited
    }
    EXPECT_EQ(w.reconstruction[static_cast<size_t>(1) * p.g.width + 53], child);
  }
}

TEST(BitplaneCoder, PositionsOutsideThePassSayWhetherTheirDescendantsMatter) {
  Plane2 p;
  // Level-2 position outside the pass with one child inside it; a level-1 position outside
  // the pass with nothing below it consumes nothing.
  p.P(1, 53) = 1;
  p.C(1, 53) = 6;
  const WalkResult w = WalkComponent(p.Input(2), -1, 1 << 20);
  ASSERT_GE(w.symbols.size(), 2u);
  EXPECT_EQ(w.symbols[0].model, kDescendantModel);
  EXPECT_EQ(w.symbols[0].symbol, 1);
  EXPECT_EQ(w.symbols[1].model, kFinestModel);
  EXPECT_EQ(w.reconstruction[static_cast<size_t>(1) * p.g.width + 53], 6);
}

TEST(BitplaneCoder, FitFillsSegmentsOfEverySizeExactly) {
  Plane2 p;
  std::mt19937 rng(5);
  for (int r = 0; r < 126; ++r) {
    for (int c = 0; c < 102; ++c) {
      p.P(r, c) = 1;
      p.C(r, c) = static_cast<int32_t>(rng() % 61) - 30;
    }
  }
  const ComponentInput in = p.Input(BitPlaneCount(p.coef, p.pass, 1));
  EXPECT_EQ(in.bitPlanes, 4);
  for (int64_t length : {3, 4, 9, 58, 65, 604, 20000}) {
    const FittedComponent fit = FitComponent(in, length);
    ASSERT_EQ(fit.segment.size(), static_cast<size_t>(length));
    EXPECT_EQ(fit.segment[0], kSegmentMarker);
    EXPECT_EQ(fit.segment.back(), 0);  // never read
    // A reader applies at least every true symbol the fit counted on.
    const WalkResult w = WalkComponent(in, fit.realSymbols, static_cast<size_t>(length) + 16);
    EXPECT_GE(ReplaySegment(fit.segment, length, w.symbols), fit.realSymbols) << length;
    EXPECT_EQ(fit.complete, length == 20000) << length;
    if (fit.complete) {
      EXPECT_EQ(fit.reconstruction, p.coef);
    }
  }
}

TEST(BitplaneCoder, CentringMovesMagnitudesHalfTheirCodedStep) {
  const std::vector<int32_t> coef = {20, -20, 7, 3, 31};
  const std::vector<int8_t> precision = {2, 2, 0, -1, 3};
  // Steps 4, 4, 1, none, 8: +2, -2, unchanged, unchanged, clipped to 2^(N+1) - 1 = 31.
  EXPECT_EQ(CentreOnPrecision(coef, precision, 4), (std::vector<int32_t>{22, -22, 7, 3, 31}));
}

TEST(BitplaneCoder, BitPlaneCountIsTheTopBitOfTheLargestMagnitudeInThePass) {
  Plane2 p;
  p.P(0, 0) = 1;
  p.C(0, 0) = -9;
  p.C(0, 1) = 1000;  // outside the pass
  EXPECT_EQ(BitPlaneCount(p.coef, p.pass, 1), 3);
  p.C(0, 0) = 0;
  EXPECT_EQ(BitPlaneCount(p.coef, p.pass, 1), 0);
}

}  // namespace
}  // namespace krdx::wltenc
