#include <gtest/gtest.h>

#include "photo/BitPlaneDecoder.h"
#include "tests/photo/PhotoTestSupport.h"
#include "tests/photo/StageFixture.h"

namespace krdx {
namespace wlt {
namespace {

using phototest::AppendInt32;
using phototest::QmTestEncoder;
using phototest::SegmentOfLength;
using phototest::StageFixture;

// The five models of one component, on the encoder's side.
struct Models {
  std::vector<QmTestEncoder::Context> lowBand = std::vector<QmTestEncoder::Context>(3);
  std::vector<QmTestEncoder::Context> subband = std::vector<QmTestEncoder::Context>(4);
  std::vector<QmTestEncoder::Context> finest = std::vector<QmTestEncoder::Context>(3);
  std::vector<QmTestEncoder::Context> refinement = std::vector<QmTestEncoder::Context>(2);
  std::vector<QmTestEncoder::Context> descendant = std::vector<QmTestEncoder::Context>(2);
};

struct Coder {
  QmTestEncoder encoder;
  Models m;
  void Low(int s) { encoder.EncodeSymbol(m.lowBand, 3, s); }
  void Sub(int s) { encoder.EncodeSymbol(m.subband, 4, s); }
  void Fine(int s) { encoder.EncodeSymbol(m.finest, 3, s); }
  void Refine(int s) { encoder.EncodeSymbol(m.refinement, 2, s); }
  void Descendant(int s) { encoder.EncodeSymbol(m.descendant, 2, s); }
};

constexpr int32_t kV = 104;  // budgets 95, 18, 17: segments of 94, 17 and 16 bytes

// V, then per component its bit-plane count and its segment filling its budget.
std::vector<uint8_t> PassBytes(int32_t v, const std::vector<std::pair<int, std::vector<uint8_t>>>& components) {
  std::vector<uint8_t> bytes;
  AppendInt32(bytes, v);
  const PassBudgets budgets = ComputeBudgets(v);
  for (std::size_t c = 0; c < components.size(); ++c) {
    bytes.push_back(static_cast<uint8_t>(components[c].first));
    const std::vector<uint8_t> segment = SegmentOfLength(components[c].second, budgets.bytes[c] - 1);
    bytes.insert(bytes.end(), segment.begin(), segment.end());
  }
  return bytes;
}

TEST(PassBudgetTest, BudgetsOfAPass) {
  struct Case {
    int64_t v, b0, b1, b2;
  };
  const Case cases[] = {{704, 605, 66, 59}, {4, 10, 10, 10}, {104, 95, 18, 17}, {1014, 868, 90, 82},
                        {3, 10, 10, 10}, {-100000, 10, 10, 10}};  // V below 4 counts as 4
  for (const Case& c : cases) {
    const PassBudgets b = ComputeBudgets(c.v);
    EXPECT_EQ(b.bytes[0], c.b0) << c.v;
    EXPECT_EQ(b.bytes[1], c.b1) << c.v;
    EXPECT_EQ(b.bytes[2], c.b2) << c.v;
    EXPECT_EQ(b.bytes[0] + b.bytes[1] + b.bytes[2], std::max<int64_t>(c.v, 4) + 26) << c.v;
  }
}

TEST(PassBudgetTest, APassWithV704TakesItsThreeSegmentsFromTheStream) {
  StageFixture f;
  std::vector<uint8_t> bytes;
  AppendInt32(bytes, 704);
  f.SetUpTiny(2, 2, 0, 3, {1, 1, 1, 1}, bytes);
  DecodePass(f.ctx, 1);
  EXPECT_EQ(f.ctx.position, 4 + 605 + 66 + 59);
}

TEST(BitPlaneTest, RefinementOfALowBandCoefficientEndsAt13) {
  for (int sign : {0, 1}) {
    Coder coder;
    coder.Low(sign);     // plane 3: significant with threshold 8
    coder.Refine(1);     // plane 3: bit 2
    coder.Refine(0);     // plane 2: bit 1
    coder.Refine(1);     // plane 1: bit 0
    StageFixture f;
    f.SetUpTiny(2, 2, 0, 1, {1, 0, 0, 0}, PassBytes(kV, {{3, coder.encoder.Finish()}}));
    DecodePass(f.ctx, 1);
    EXPECT_EQ(f.components[0].coefficients(0, 0), sign == 0 ? 13 : -13);
    EXPECT_EQ(f.components[0].significance(0, 0), 1);
    EXPECT_EQ(f.components[0].coefficients(0, 1), 0);
  }
}

TEST(BitPlaneTest, CountZeroIsOnePlaneWithThresholdOne) {
  Coder coder;
  coder.Low(1);
  coder.Low(2);
  coder.Low(0);
  StageFixture f;
  f.SetUpTiny(1, 3, 0, 1, {1, 1, 1}, PassBytes(kV, {{0, coder.encoder.Finish()}}));
  DecodePass(f.ctx, 1);
  EXPECT_EQ(f.components[0].coefficients(0, 0), -1);
  EXPECT_EQ(f.components[0].coefficients(0, 1), 0);
  EXPECT_EQ(f.components[0].coefficients(0, 2), 1);
  EXPECT_EQ(f.components[0].stateMap(0, 1), kStateZeroTree);
}

TEST(BitPlaneTest, CountsAbove30DecodeAs30) {
  Coder coder;
  coder.Low(0);
  StageFixture f;
  f.SetUpTiny(1, 2, 0, 1, {1, 0}, PassBytes(kV, {{200, coder.encoder.Finish()}}));
  DecodePass(f.ctx, 1);
  // Significant in plane 30, then refinement bits (zeros fed by the encoder's flush:
  // whatever they are, the coefficient keeps its top bit).
  EXPECT_GE(f.components[0].coefficients(0, 0), int32_t{1} << 30);
}

// Levels 2 on a 4 x 4 plane: low band (0,0); level 2 subbands (0,1), (1,0), (1,1);
// level 1 subbands 1: rows 0-1 x cols 2-3, 2: rows 2-3 x cols 0-1, 3: rows 2-3 x cols 2-3.
TEST(BitPlaneTest, ZeroTreeRootsHideTheirDescendantsAndIsolatedZerosDoNot) {
  Coder coder;
  coder.Low(2);        // (0,0) insignificant
  coder.Sub(2);        // (0,1) zero-tree root: its children are not coded
  coder.Sub(3);        // (1,0) isolated zero: its children are coded
  coder.Sub(0);        // (1,1) positive
  for (int s : {1, 2, 0, 2}) coder.Fine(s);  // children of (1,0), row by row
  for (int s : {2, 2, 2, 1}) coder.Fine(s);  // children of (1,1)
  StageFixture f;
  f.SetUpTiny(4, 4, 2, 1, std::vector<int32_t>(16, 1), PassBytes(kV, {{0, coder.encoder.Finish()}}));
  DecodePass(f.ctx, 1);
  const int32_t expected[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {1, 0, 0, -1}};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(f.components[0].coefficients(r, c), expected[r][c]) << r << "," << c;
    }
  }
  EXPECT_EQ(f.components[0].stateMap(0, 2), kStateNotCoded);
  EXPECT_EQ(f.components[0].stateMap(1, 3), kStateNotCoded);
}

TEST(BitPlaneTest, PositionsOutsideThePassUseTheDescendantModelOrNothing) {
  // Pass 1 covers only (0,0) and the children of (1,1); (1,1) itself, at level 2, is
  // outside with descendants inside; (0,1) and (1,0) are outside with none inside, and
  // level 1 positions outside the pass take no symbol.
  std::vector<int32_t> pass(16, 0);
  pass[0] = 1;
  for (int i : {10, 11, 14, 15}) pass[static_cast<std::size_t>(i)] = 1;
  Coder coder;
  coder.Low(0);           // (0,0) = +1
  coder.Descendant(1);    // (1,1): some descendants may be significant
  for (int s : {0, 2, 2, 1}) coder.Fine(s);
  StageFixture f;
  f.SetUpTiny(4, 4, 2, 1, pass, PassBytes(kV, {{0, coder.encoder.Finish()}}));
  DecodePass(f.ctx, 1);
  EXPECT_EQ(f.components[0].coefficients(0, 0), 1);
  EXPECT_EQ(f.components[0].stateMap(1, 1), kStateOutsideSome);
  EXPECT_EQ(f.components[0].stateMap(0, 1), kStateNotCoded);
  EXPECT_EQ(f.components[0].coefficients(2, 2), 1);
  EXPECT_EQ(f.components[0].coefficients(3, 3), -1);
  EXPECT_EQ(f.components[0].coefficients(2, 3), 0);
}

TEST(BitPlaneTest, DescendantSymbolZeroActsAsAZeroTree) {
  std::vector<int32_t> pass(16, 0);
  pass[0] = 1;
  for (int i : {10, 11, 14, 15}) pass[static_cast<std::size_t>(i)] = 1;
  Coder coder;
  coder.Low(0);
  coder.Descendant(0);  // (1,1): no descendant significant, its children are skipped
  coder.Low(2);         // would be the first child if it were coded: never read
  StageFixture f;
  f.SetUpTiny(4, 4, 2, 1, pass, PassBytes(kV, {{0, coder.encoder.Finish()}}));
  DecodePass(f.ctx, 1);
  EXPECT_EQ(f.components[0].stateMap(1, 1), kStateOutsideNone);
  for (int i : {10, 11, 14, 15}) {
    EXPECT_EQ(f.components[0].stateMap(i / 4, i % 4), kStateNotCoded) << i;
  }
}

// The state map ends with the last plane's states alone: a position that opened its
// children in plane 1 and closes them in plane 0 leaves none of theirs behind.
TEST(BitPlaneTest, StatesOfChildrenThatTheLastPlaneNoLongerVisitsAreNotCoded) {
  struct Case {
    const char* name;
    std::vector<int32_t> pass;
    int closing;  // the level 2 position that opens in plane 1 and closes in plane 0
    std::vector<int> children;
    uint8_t closedState;
  };
  std::vector<int32_t> outside(16, 0);
  outside[0] = 1;
  for (int i : {10, 11, 14, 15}) outside[static_cast<std::size_t>(i)] = 1;
  const Case cases[] = {
      {"isolated zero, then zero-tree root", std::vector<int32_t>(16, 1), 4, {8, 9, 12, 13}, kStateZeroTree},
      {"some descendants, then none", outside, 5, {10, 11, 14, 15}, kStateOutsideNone},
  };
  for (const Case& c : cases) {
    const bool inPass = c.pass[static_cast<std::size_t>(c.closing)] != 0;
    Coder coder;
    for (int plane = 1; plane >= 0; --plane) {
      coder.Low(2);  // (0,0) stays insignificant
      if (inPass) {
        coder.Sub(2);                       // (0,1)
        coder.Sub(plane == 1 ? 3 : 2);      // (1,0): isolated zero, then zero-tree root
        coder.Sub(2);                       // (1,1)
      } else {
        coder.Descendant(plane == 1 ? 1 : 0);  // (1,1): some, then none
      }
      if (plane == 1) {
        for (int k = 0; k < 4; ++k) coder.Fine(2);  // the children, insignificant
      }
    }
    StageFixture f;
    f.SetUpTiny(4, 4, 2, 1, c.pass, PassBytes(kV, {{1, coder.encoder.Finish()}}));
    DecodePass(f.ctx, 1);
    EXPECT_EQ(f.components[0].bitPlane, 0) << c.name;
    EXPECT_EQ(f.components[0].stateMap(c.closing / 4, c.closing % 4), c.closedState) << c.name;
    EXPECT_EQ(f.components[0].stateMap(0, 0), kStateZeroTree) << c.name;
    for (int i : c.children) {
      EXPECT_EQ(f.components[0].stateMap(i / 4, i % 4), kStateNotCoded) << c.name << " " << i;
      EXPECT_EQ(f.components[0].coefficients(i / 4, i % 4), 0) << c.name << " " << i;
    }
  }
}

// A position that became significant in plane 1 is not coded in plane 0: its state
// from plane 1 does not stay.
TEST(BitPlaneTest, APositionSignificantInAnEarlierPlaneEndsNotCoded) {
  Coder coder;
  coder.Low(0);     // plane 1: (0,0) = +2
  coder.Low(2);     // plane 1: (0,1) insignificant
  coder.Refine(1);  // plane 1: (0,0)'s bit 0
  coder.Low(2);     // plane 0: (0,1) insignificant again
  StageFixture f;
  f.SetUpTiny(1, 2, 0, 1, {1, 1}, PassBytes(kV, {{1, coder.encoder.Finish()}}));
  DecodePass(f.ctx, 1);
  EXPECT_EQ(f.components[0].coefficients(0, 0), 3);
  EXPECT_EQ(f.components[0].significance(0, 0), 1);
  EXPECT_EQ(f.components[0].stateMap(0, 0), kStateNotCoded);
  EXPECT_EQ(f.components[0].stateMap(0, 1), kStateZeroTree);
  EXPECT_EQ(f.components[0].significance(0, 1), 0);
}

TEST(BitPlaneTest, ComponentWithoutMarkerIsSkippedAndTheNextOneDecodes) {
  Coder first;
  first.Low(0);
  std::vector<uint8_t> broken = first.encoder.Finish();
  Coder second;
  second.Low(1);
  std::vector<uint8_t> bytes = PassBytes(kV, {{0, broken}, {0, second.encoder.Finish()}});
  bytes[5] = 0x00;  // component 0's marker
  StageFixture f;
  f.SetUpTiny(1, 2, 0, 2, {1, 0}, bytes);
  f.components[0].coefficients(0, 0) = 77;  // left as it was
  DecodePass(f.ctx, 1);
  EXPECT_EQ(f.components[0].coefficients(0, 0), 77);
  EXPECT_EQ(f.components[1].coefficients(0, 0), -1);
  EXPECT_EQ(f.ctx.position, 4 + 95 + 18);
}

// Choice: a plane beyond the format's 128 x 128 is not decoded; its segments are passed
// over as for a missing marker, so the stream position is the usual one.
TEST(BitPlaneTest, PlanesBeyondTheFormatsSizeArePassedOver) {
  Coder coder;
  coder.Low(0);
  StageFixture f;
  f.SetUpTiny(130, 1, 0, 2, std::vector<int32_t>(130, 1), PassBytes(kV, {{0, coder.encoder.Finish()}}));
  f.components[0].coefficients(0, 0) = 77;
  f.components[0].significance(5, 0) = 1;
  DecodePass(f.ctx, 1);
  EXPECT_EQ(f.components[0].coefficients(0, 0), 77);
  EXPECT_EQ(f.components[0].significance(5, 0), 0);  // cleared as for any component
  EXPECT_EQ(f.ctx.position, 4 + 95 + 18);
}

TEST(BitPlaneTest, SecondPassCodesOnlyRegionTwoAndKeepsPassOne) {
  Coder one;
  one.Low(0);
  Coder two;
  two.Low(1);
  std::vector<uint8_t> bytes = PassBytes(kV, {{2, one.encoder.Finish()}});
  const std::vector<uint8_t> pass2 = PassBytes(kV, {{1, two.encoder.Finish()}});
  bytes.insert(bytes.end(), pass2.begin(), pass2.end());
  StageFixture f;
  f.SetUpTiny(1, 2, 0, 1, {1, 2}, bytes);
  f.ctx.shapeMode = 2;
  DecodeCoefficients(f.ctx);
  EXPECT_EQ(f.components[0].coefficients(0, 0) & ~3, 4);  // + 4 and its refinement bits
  EXPECT_EQ(f.components[0].coefficients(0, 1) / 2, -1);  // -2 and its refinement bit
}

TEST(BudgetTest, ExhaustedOnlyOnceMoreBytesThanTheLengthWereAccountedFor) {
  std::vector<uint8_t> bytes = {0x6F, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00};
  StagingBuffer staging{bytes.data(), bytes.size(), 0};
  QmDecoder decoder(kQmStates, &staging);
  ASSERT_TRUE(decoder.Init(5));
  BudgetTracker tracker{5, true, false};
  SymbolModel model(2);
  while (decoder.Consumed() <= 5) {
    EXPECT_FALSE(tracker.Check(decoder));
    decoder.DecodeSymbol(model);
  }
  EXPECT_EQ(decoder.Consumed(), 6);  // the second zero-fed byte
  EXPECT_TRUE(tracker.Check(decoder));
  BudgetTracker inactive{0, false, false};
  EXPECT_FALSE(inactive.Check(decoder));
}

TEST(ReorderTest, EntriesWithTheNextBitMoveToTheFrontOfTheirRun) {
  Plane<int32_t> coefficients;
  coefficients.Allocate(1, 6);
  const int32_t values[6] = {8, -10, 12, 9, -14, 4};
  for (int c = 0; c < 6; ++c) coefficients(0, c) = values[c];
  SignificanceList list;
  list.planes = 4;  // N = 3
  for (int c = 0; c < 6; ++c) list.entries.push_back({0, static_cast<int16_t>(c)});
  // b = 2: runs agree in bits 2..3: [8, -10], [12], [9], [-14], [4]; bit 1 first.
  ReorderList(list, coefficients, 2);
  std::vector<int> order;
  for (const auto& e : list.entries) order.push_back(e.col);
  EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3, 4, 5}));
  // b = 1: runs agree in bits 1..3: [-10, 8, 12, 9, -14, 4] by magnitude & 14:
  // 10 -> 10, 8 -> 8, 12 -> 12, 9 -> 8, 14 -> 14, 4 -> 4; bit 0 first in each run.
  ReorderList(list, coefficients, 1);
  order.clear();
  for (const auto& e : list.entries) order.push_back(e.col);
  EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3, 4, 5}));
  coefficients(0, 0) = 9;  // now [ -10 | 9, 12 ... ]: 9 and 8 no longer neighbours
  list.entries = {{0, 1}, {0, 3}, {0, 0}};
  coefficients(0, 3) = 8;
  ReorderList(list, coefficients, 1);
  order.clear();
  for (const auto& e : list.entries) order.push_back(e.col);
  EXPECT_EQ(order, (std::vector<int>{1, 0, 3}));
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
