/*
 * Checks the shape stage in two layers. FillContour and MergeContour are driven directly with
 * hand-made contours, while DecodeShape runs on complete streams: ShapeWriter codes the fields,
 * StageFixture puts them behind the stream header, and the tests read the mask, background and
 * position back from the context. Much of the detail concerns the merge, which copies more bytes
 * per row than the contour's bitmap is wide, so fills spread to the right and into later rows. The
 * last test compares both layers with ReferenceMask, a separate slow implementation, over random
 * contours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "photo/ShapeDecoder.h"
#include "tests/photo/PhotoTestSupport.h"
#include "tests/photo/StageFixture.h"

namespace krdx {
namespace wlt {
namespace {

using phototest::AppendInt32;
using phototest::Flags;
using phototest::QmTestEncoder;
using phototest::StageFixture;

Contour MakeContour(int x, int y, std::vector<uint8_t> directions) {
  Contour c;
  // The size has to be read before the std::move below, which takes the vector's contents away.
  c.links = static_cast<int>(directions.size());
  c.startX = x;
  c.startY = y;
  c.directions = std::move(directions);
  return c;
}

// Two links right, two down, two left, two up, with y growing downwards. The chain closes on its
// start and covers a 3 x 3 box, which gives the 9 bitmap bytes the tests count on.
const std::vector<uint8_t> kSquare = {0, 0, 2, 2, 4, 4, 6, 6};

TEST(ShapeFillTest, SquareTracedFromItsTopLeftFillsItsBox) {
  Contour c = MakeContour(0, 0, kSquare);
  ASSERT_TRUE(FillContour(c));
  EXPECT_EQ(c.xMin, 0);
  EXPECT_EQ(c.xMax, 2);
  EXPECT_EQ(c.yMin, 0);
  EXPECT_EQ(c.yMax, 2);
  EXPECT_EQ(c.bitmap, std::vector<uint8_t>(9, 255));
}

TEST(ShapeFillTest, RectangleFillsItsBoxAndItsMergeRunsOn) {
  // 5 wide, 4 high, traced clockwise from (10, 20).
  Contour c = MakeContour(10, 20, {0, 0, 0, 0, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6});
  ASSERT_TRUE(FillContour(c));
  EXPECT_EQ(c.bitmap, std::vector<uint8_t>(20, 255));
  std::vector<uint8_t> plane(kWidth * kHeight, 0);
  MergeContour(c, plane.data());
  // Each of the 4 bitmap rows gives x max + 1 = 15 bytes from its start: rows 0 and 1
  // find 15 bytes of 255, row 2 the 10 left in the bitmap, row 3 its own 5.
  const int lastColumn[4] = {24, 24, 19, 14};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool expected = y >= 20 && y <= 23 && x >= 10 && x <= lastColumn[y < 20 ? 0 : (y - 20) % 4];
      EXPECT_EQ(plane[y * kWidth + x] == 255, expected) << y << "," << x;
    }
  }
}

// The cases use each of the 8 symbols once. 0 keeps the direction, 2, 4 and 6 turn by +1, +2 and
// +3, 1, 3 and 5 by -1, -2 and -3, and 7 is the half turn. Results wrap modulo 8: direction 6 with
// symbol 6 is 6 + 3 = 9, so 1.
TEST(ShapeFillTest, TurnSymbolsChangeTheDirection) {
  struct Case {
    int previous, symbol, expected;
  };
  const Case cases[] = {{1, 7, 5}, {0, 1, 7}, {7, 2, 0}, {3, 0, 3}, {6, 6, 1}, {2, 5, 7}, {4, 3, 2}, {5, 4, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(TurnDirection(c.previous, c.symbol), c.expected) << c.previous << " " << c.symbol;
  }
}

TEST(ShapeFillTest, ContourLeavingThePictureIsDropped) {
  Contour right = MakeContour(100, 5, {0, 0, 4, 4});  // reaches x = 102
  Contour up = MakeContour(5, 0, {6, 2});              // reaches y = -1
  EXPECT_FALSE(FillContour(right));
  EXPECT_FALSE(FillContour(up));
  // The square spans x 99..101 and y 123..125, the highest column and row of a 102 x 126 picture,
  // so the limit itself must still be accepted.
  Contour corner = MakeContour(99, 123, kSquare);       // exactly in the last corner
  EXPECT_TRUE(FillContour(corner));
}

// Gives (row, column) pairs in raster order. The expected lists are compared as whole vectors, so
// they have to be written in that order too.
std::vector<std::pair<int, int>> InsidePixels(const std::vector<uint8_t>& plane) {
  std::vector<std::pair<int, int>> pixels;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    if (plane[i] == 255) pixels.emplace_back(i / kWidth, i % kWidth);
  }
  return pixels;
}

TEST(ShapeMergeTest, RowsTakeXMaxPlusOneBytesRunningIntoTheNextRow) {
  // Square at x 2..4, y 1..3: each bitmap row contributes 5 bytes (x max + 1), the
  // last 2 of them from the following bitmap row; past the bitmap nothing is 255.
  Contour c = MakeContour(2, 1, kSquare);
  ASSERT_TRUE(FillContour(c));
  std::vector<uint8_t> plane(kWidth * kHeight, 0);
  MergeContour(c, plane.data());
  const std::vector<std::pair<int, int>> expected = {
      {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6},
      {3, 2}, {3, 3}, {3, 4}};
  EXPECT_EQ(InsidePixels(plane), expected);
}

// X max is 101, so each bitmap row offers 102 bytes, of which 9, 6 and 3 lie in the bitmap. Row 0
// puts three at columns 99..101 and the other six at columns 0..5 of row 1.
TEST(ShapeMergeTest, PositionsPastColumn101ContinueOnTheNextRow) {
  Contour c = MakeContour(99, 0, kSquare);  // x 99..101, y 0..2
  ASSERT_TRUE(FillContour(c));
  std::vector<uint8_t> plane(kWidth * kHeight, 0);
  MergeContour(c, plane.data());
  const std::vector<std::pair<int, int>> expected = {
      {0, 99}, {0, 100}, {0, 101}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
      {1, 99}, {1, 100}, {1, 101}, {2, 0}, {2, 1}, {2, 2}, {2, 99}, {2, 100}, {2, 101}};
  EXPECT_EQ(InsidePixels(plane), expected);
}

TEST(ShapeMergeTest, PositionsPastThePlaneAreDropped) {
  Contour c = MakeContour(99, 123, kSquare);  // spills past the last pixel
  ASSERT_TRUE(FillContour(c));
  // The 16 spare bytes act as a guard zone. The run for the last bitmap row starts at row 125,
  // column 99, so only its first 3 of 102 positions are in the plane, and a write beyond them
  // would show up here.
  std::vector<uint8_t> plane(kWidth * kHeight + 16, 0);
  MergeContour(c, plane.data());
  for (int i = kWidth * kHeight; i < kWidth * kHeight + 16; ++i) EXPECT_EQ(plane[i], 0) << i;
  EXPECT_EQ(plane[125 * kWidth + 101], 255);
}

// Writes a shape header the way DecodeShape reads it.
class ShapeWriter {
 public:
  void Bits(uint32_t value, int n) { encoder_.EncodeBits(bit_, value, n); }
  void Direction(int symbol) { encoder_.EncodeSymbol(directions_, 8, symbol); }
  // Writes the link count, the start and the directions. The first direction is coded as it is and
  // later ones as turns from the one before, the inverse of TurnDirection. One direction symbol is
  // written even for an empty chain, which the random test can produce.
  void Contour(int x, int y, const std::vector<int>& directions) {
    Bits(static_cast<uint32_t>(directions.size()), 16);
    Bits(static_cast<uint32_t>(x), 12);
    Bits(static_cast<uint32_t>(y), 12);
    Direction(directions.empty() ? 0 : directions[0]);
    for (std::size_t i = 1; i < directions.size(); ++i) {
      int change = directions[i] - directions[i - 1];
      // The raw difference runs from -7 to 7 and is folded to the shorter turn. Going from 7 to 0
      // gives -7, then +1, then symbol 2. Both -4 and +4 are the half turn, so both ends of the
      // table hold 7.
      if (change > 4) change -= 8;
      if (change < -4) change += 8;
      const int symbols[9] = {7, 5, 3, 1, 0, 2, 4, 6, 7};  // change -4..+4
      Direction(symbols[change + 4]);
    }
  }
  // The payload after the flags byte: the segment length, then the segment.
  std::vector<uint8_t> Payload(uint8_t flags) {
    // Finish closes the coded data, so the tests call Payload once, after the last field.
    const std::vector<uint8_t> segment = QmTestEncoder::Segment(encoder_.Finish());
    std::vector<uint8_t> payload{flags};
    AppendInt32(payload, static_cast<int32_t>(segment.size()));
    payload.insert(payload.end(), segment.begin(), segment.end());
    return payload;
  }

 private:
  QmTestEncoder encoder_;
  // All plain fields share this one context, and the direction symbols have their own set of 8. An
  // adaptive decoder stays in step only if it divides the contexts the same way.
  QmTestEncoder::Context bit_;
  std::vector<QmTestEncoder::Context> directions_ = std::vector<QmTestEncoder::Context>(8);
};

const std::vector<int> kSquareDirections = {0, 0, 2, 2, 4, 4, 6, 6};

// The leading 0 bit selects a background colour. A 1 there announces reference points instead, as
// a later test writes.
void Background(ShapeWriter& w, uint32_t r, uint32_t g, uint32_t b) {
  w.Bits(0, 1);
  w.Bits(r, 8);
  w.Bits(g, 8);
  w.Bits(b, 8);
}

// Mask values are 0 outside the shape, 1 inside, and 2 inside region two.
int MaskAt(const DecodeContext& ctx, int row, int col) { return ctx.mask(row, col); }

TEST(DecodeShapeTest, OneSquareContourMakesTheMaskAndBackground) {
  ShapeWriter w;
  Background(w, 10, 20, 30);
  w.Bits(1, 8);
  w.Contour(40, 50, kSquareDirections);
  w.Bits(0, 1);  // one region
  StageFixture f;
  const std::vector<uint8_t> payload = w.Payload(Flags(3, 1, 3));
  f.SetUp(payload);
  DecodeShape(f.ctx);
  EXPECT_EQ(f.ctx.shapeMode, 1);
  // The stream header takes 6 bytes and the payload counts the flags byte, the length and the
  // segment, so the position must end just past the segment.
  EXPECT_EQ(f.ctx.position, static_cast<int64_t>(6 + payload.size()));
  EXPECT_EQ(f.ctx.finishing.referenceFlag, 0);
  EXPECT_EQ(f.ctx.finishing.background[0], 10);
  EXPECT_EQ(f.ctx.finishing.background[1], 20);
  EXPECT_EQ(f.ctx.finishing.background[2], 30);
  int inside = 0;
  for (int r = 0; r < f.ctx.PaddedHeight(); ++r) {
    for (int c = 0; c < f.ctx.PaddedWidth(); ++c) inside += MaskAt(f.ctx, r, c);
  }
  // x max + 1 = 43 bitmap bytes per row from a 3 x 3 bitmap: 9, 6 and 3 pixels.
  EXPECT_EQ(inside, 18);
  EXPECT_EQ(MaskAt(f.ctx, 50, 48), 1);
  EXPECT_EQ(MaskAt(f.ctx, 50, 49), 0);
  EXPECT_EQ(MaskAt(f.ctx, 51, 45), 1);
  EXPECT_EQ(MaskAt(f.ctx, 51, 46), 0);
  EXPECT_EQ(MaskAt(f.ctx, 52, 42), 1);
  EXPECT_EQ(MaskAt(f.ctx, 52, 43), 0);
}

// The region follows from the picture row, not from the contour: the first contour gets 2 in its
// upper two rows and 1 in its third. The region value bit is 1 here and 0 in the random test, and
// the expected mask has the same form in both.
TEST(DecodeShapeTest, TwoRegionsGiveTheTopRowsRegionTwo) {
  ShapeWriter w;
  Background(w, 0, 0, 0);
  w.Bits(2, 8);
  w.Contour(10, kRegionTwoRows - 2, kSquareDirections);  // rows 62..64: straddles the border
  w.Contour(60, 100, kSquareDirections);
  w.Bits(1, 1);  // two regions
  w.Bits(1, 1);  // region value of contour 0
  StageFixture f;
  f.SetUp(w.Payload(Flags(3, 2, 4)));
  DecodeShape(f.ctx);
  EXPECT_EQ(f.ctx.shapeMode, 2);
  EXPECT_EQ(MaskAt(f.ctx, kRegionTwoRows - 2, 10), 2);
  EXPECT_EQ(MaskAt(f.ctx, kRegionTwoRows - 1, 12), 2);
  EXPECT_EQ(MaskAt(f.ctx, kRegionTwoRows, 11), 1);
  EXPECT_EQ(MaskAt(f.ctx, 101, 61), 1);
  EXPECT_EQ(MaskAt(f.ctx, 30, 30), 0);
}

TEST(DecodeShapeTest, ShapeModeZeroReadsNoSegmentAndKeepsLastPaddedRowsOutside) {
  struct Case {
    int levels;
    int lastInsideRow;
  };
  // Padded height 126 for L = 0 and 1: its last two rows, picture rows, stay outside.
  const Case cases[] = {{0, 123}, {1, 123}, {2, 125}, {7, 125}};
  for (const Case& c : cases) {
    StageFixture f;
    // The four 0xFF bytes sit where a segment length would be. Position 7, the header plus the
    // flags byte, shows that they were not consumed.
    f.SetUp({Flags(3, 0, c.levels), 0xFF, 0xFF, 0xFF, 0xFF});
    DecodeShape(f.ctx);
    EXPECT_EQ(f.ctx.position, 7);
    EXPECT_EQ(f.ctx.shapeMode, 0);
    EXPECT_EQ(MaskAt(f.ctx, 0, 0), 1);
    EXPECT_EQ(MaskAt(f.ctx, c.lastInsideRow, kWidth - 1), 1) << c.levels;
    EXPECT_EQ(MaskAt(f.ctx, c.lastInsideRow + 1, 0), 0) << c.levels;
    // At L = 0 and 1 the padded width equals the picture width, so there is no column kWidth to
    // look at.
    if (f.ctx.PaddedWidth() > kWidth) {
      EXPECT_EQ(MaskAt(f.ctx, 0, kWidth), 0);
    }
  }
}

// Shapes the decoder has no use for: all of them decode as "no shape".
TEST(DecodeShapeTest, UnusableShapesLeaveEveryPixelInsideAndOnePass) {
  std::vector<std::vector<uint8_t>> payloads;
  {
    ShapeWriter w;  // no contours
    Background(w, 9, 9, 9);
    w.Bits(0, 8);
    payloads.push_back(w.Payload(Flags(3, 1, 3)));
  }
  {
    ShapeWriter w;  // more contours than the records hold
    Background(w, 9, 9, 9);
    w.Bits(kMaxContours + 1, 8);
    for (int i = 0; i <= kMaxContours; ++i) w.Contour(4 * i, 4 * i, kSquareDirections);
    w.Bits(0, 1);
    payloads.push_back(w.Payload(Flags(3, 1, 3)));
  }
  {
    ShapeWriter w;  // a contour with more links than a record holds
    Background(w, 9, 9, 9);
    w.Bits(1, 8);
    // Only the count is too large; a single direction follows it, so the contour has to be refused
    // on its count.
    w.Bits(kMaxLinks + 1, 16);
    w.Bits(5, 12);
    w.Bits(5, 12);
    w.Direction(0);
    payloads.push_back(w.Payload(Flags(3, 1, 3)));
  }
  {
    ShapeWriter w;  // segment without its marker
    Background(w, 9, 9, 9);
    w.Bits(1, 8);
    w.Contour(40, 50, kSquareDirections);
    w.Bits(0, 1);
    std::vector<uint8_t> p = w.Payload(Flags(3, 1, 3));
    // Index 5 comes after the flags byte and the 4 length bytes, so this overwrites the "o" that
    // starts a segment.
    p[5] = 0x70;
    payloads.push_back(p);
  }
  payloads.push_back({Flags(3, 1, 3), 0, 0, 0, 0});              // length 0
  payloads.push_back({Flags(3, 3, 3), 0xF0, 0xFF, 0xFF, 0xFF});  // negative length
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    StageFixture f;
    f.SetUp(payloads[i]);
    DecodeShape(f.ctx);
    EXPECT_EQ(f.ctx.shapeMode, 0) << i;
    EXPECT_EQ(MaskAt(f.ctx, 0, 0), 1) << i;
    // The last picture pixel is inside because L = 3 pads the height to 128, and the two rows kept
    // outside are then padding.
    EXPECT_EQ(MaskAt(f.ctx, 125, 101), 1) << i;
    // The shape without contours is exempt from this check. The others must leave the background
    // at 0, although three of their segments carry 9, 9, 9.
    if (i > 0) {
      EXPECT_EQ(f.ctx.finishing.background[0], 0) << i;
    }
  }
}

// Each of the 4 points takes two 9-bit coordinates and three 8-bit colour values, 168 bits in all.
// The contour follows directly, so a correct mask also shows that exactly that many bits were
// read.
TEST(DecodeShapeTest, ReferencePointsAreReadInsteadOfTheBackground) {
  ShapeWriter w;
  w.Bits(1, 1);
  for (int i = 0; i < 4; ++i) {
    w.Bits(static_cast<uint32_t>(100 + i), 9);
    w.Bits(static_cast<uint32_t>(200 + i), 9);
    w.Bits(1, 8);
    w.Bits(2, 8);
    w.Bits(static_cast<uint32_t>(3 + i), 8);
  }
  w.Bits(1, 8);
  w.Contour(40, 50, kSquareDirections);
  w.Bits(0, 1);
  StageFixture f;
  f.SetUp(w.Payload(Flags(3, 1, 3)));
  DecodeShape(f.ctx);
  EXPECT_EQ(f.ctx.shapeMode, 1);
  EXPECT_EQ(f.ctx.finishing.referenceFlag, 1);
  EXPECT_EQ(f.ctx.finishing.points[3].x, 103);
  EXPECT_EQ(f.ctx.finishing.points[3].y, 203);
  EXPECT_EQ(f.ctx.finishing.points[3].colour[2], 6);
  EXPECT_EQ(MaskAt(f.ctx, 51, 41), 1);
}

// The shape's fill and merge done the slow way, byte by byte as the format describes
// them; contours leaving the picture are dropped.
std::vector<int> ReferenceMask(const std::vector<std::pair<int, int>>& starts,
                               const std::vector<std::vector<int>>& chains, int regionCount) {
  std::vector<uint8_t> plane(kWidth * kHeight, 0);
  for (std::size_t k = 0; k < chains.size(); ++k) {
    int x = starts[k].first, y = starts[k].second;
    int xMin = x, xMax = x, yMin = y, yMax = y;
    for (int d : chains[k]) {
      x += kDirectionDx[d];
      y += kDirectionDy[d];
      xMin = std::min(xMin, x), xMax = std::max(xMax, x), yMin = std::min(yMin, y), yMax = std::max(yMax, y);
    }
    // This test comes before the bitmap is made, since the walks below index it without any check
    // of their own.
    if (xMin < 0 || yMin < 0 || xMax >= kWidth || yMax >= kHeight) continue;
    const int width = xMax - xMin + 1, height = yMax - yMin + 1;
    std::vector<uint8_t> bitmap(width * height, 0);
    // Flips a row from column 0 to the given column. A pixel flipped an odd number of times ends
    // at 255, an even number at 0, so a left and a right edge leave the span between them filled.
    auto invert = [&](int row, int last) {
      for (int c = 0; c <= last; ++c) bitmap[row * width + c] = static_cast<uint8_t>(~bitmap[row * width + c]);
    };
    int cx = starts[k].first - xMin, cy = starts[k].second - yMin, prev = -1;
    for (int d : chains[k]) {
      const int nx = cx + kDirectionDx[d], ny = cy + kDirectionDy[d], dy = kDirectionDy[d];
      // A change of vertical direction flips both the row left and the row entered, while going on
      // the same way flips only the row entered. In kSquare the first step down flips rows 0 and 1
      // up to column 2, and the next flips row 2. The way up flips column 0 of all three rows
      // back, leaving columns 1 and 2 at 255.
      if (prev == -dy) {
        invert(cy, cx);
        invert(ny, nx);
      } else if (prev == dy) {
        invert(ny, nx);
      }
      // Horizontal steps must not be stored. With prev at 0 the next horizontal step would pass
      // the reversal test and flip rows.
      if (dy != 0) prev = dy;
      cx = nx;
      cy = ny;
    }
    cx = starts[k].first - xMin, cy = starts[k].second - yMin;
    // The second walk draws the outline over the fill, because flips can cancel on edge pixels,
    // such as column 0 of kSquare. It has to come last, or later flips would clear it again.
    bitmap[cy * width + cx] = 255;
    for (int d : chains[k]) {
      cx += kDirectionDx[d];
      cy += kDirectionDy[d];
      bitmap[cy * width + cx] = 255;
    }
    for (int r = 0; r < height; ++r) {
      for (int q = 0; q <= xMax; ++q) {
        const int from = r * width + q, to = (yMin + r) * kWidth + xMin + q;
        // Both offsets run on linearly, the source into the next bitmap row and the target into
        // the next picture row. Only 255 is copied, so a later contour adds to earlier ones and
        // never clears them.
        if (from < width * height && bitmap[from] == 255 && to < kWidth * kHeight) plane[to] = 255;
      }
    }
  }
  std::vector<int> mask(kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i) {
    mask[i] = plane[i] != 0 ? (regionCount == 2 && i / kWidth < kRegionTwoRows ? 2 : 1) : 0;
  }
  return mask;
}

// Random chains (closed or not, some leaving the picture) of random lengths, among them
// wide ones whose merge runs on into later rows; the mask matches the slow fill and
// merge, and FillContour with MergeContour give the same plane.
TEST(DecodeShapeTest, RandomContoursMatchTheByteByByteFill) {
  // The fixed seed lets a failing trial be repeated.
  std::mt19937 random(11);
  int filledTrials = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int count = 1 + static_cast<int>(random() % 4);
    std::vector<std::pair<int, int>> starts;
    std::vector<std::vector<int>> chains;
    for (int k = 0; k < count; ++k) {
      starts.emplace_back(static_cast<int>(random() % kWidth), static_cast<int>(random() % kHeight));
      std::vector<int> chain;
      int direction = static_cast<int>(random() % 8);
      const int links = static_cast<int>(random() % (trial < 20 ? 60 : 600));
      for (int i = 0; i < links; ++i) {
        // In about a third of the links the direction changes by -1, 0 or +1, as adding 7 modulo 8
        // is the same as subtracting 1. Chains therefore bend gradually and can enclose an area.
        if (random() % 3 == 0) direction = (direction + static_cast<int>(random() % 3) + 7) % 8;
        chain.push_back(direction);
      }
      chains.push_back(chain);
    }
    const int regionCount = 1 + trial % 2;
    ShapeWriter w;
    Background(w, 1, 2, 3);
    w.Bits(static_cast<uint32_t>(count), 8);
    for (int k = 0; k < count; ++k) w.Contour(starts[k].first, starts[k].second, chains[k]);
    w.Bits(regionCount == 2 ? 1 : 0, 1);
    if (regionCount == 2) w.Bits(0, 1);
    StageFixture f;
    f.SetUp(w.Payload(Flags(3, 1, trial % 6)));
    DecodeShape(f.ctx);
    // The flags byte asks for mode 1 in every trial, yet the decoded mode must equal the number of
    // regions coded in the segment.
    ASSERT_EQ(f.ctx.shapeMode, regionCount);
    const std::vector<int> expected = ReferenceMask(starts, chains, regionCount);
    // Counts the trials with more than 20 pixels inside, so that the comparison cannot pass on
    // nearly empty masks alone.
    if (std::count(expected.begin(), expected.end(), 0) < kWidth * kHeight - 20) ++filledTrials;
    std::vector<uint8_t> plane(kWidth * kHeight, 0);
    for (int k = 0; k < count; ++k) {
      Contour c = MakeContour(starts[k].first, starts[k].second, std::vector<uint8_t>(chains[k].begin(), chains[k].end()));
      if (FillContour(c)) MergeContour(c, plane.data());
    }
    // The mask leaves the last two padded rows outside. At L = 0 and 1 that cuts picture rows 124
    // and 125, while from L = 2 on only padding is lost. The merged plane has no such cut and is
    // compared over all rows.
    const int lastRow = std::min(kHeight, f.ctx.PaddedHeight() - 2);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const int row = i / kWidth, col = i % kWidth;
      ASSERT_EQ(MaskAt(f.ctx, row, col), row < lastRow ? expected[i] : 0) << trial << ": " << row << "," << col;
      ASSERT_EQ(plane[i] != 0, expected[i] != 0) << trial << ": " << row << "," << col;
    }
    for (int row = 0; row < f.ctx.PaddedHeight(); ++row) {
      for (int col = kWidth; col < f.ctx.PaddedWidth(); ++col) ASSERT_EQ(MaskAt(f.ctx, row, col), 0);
    }
  }
  EXPECT_GE(filledTrials, 20);  // most shapes stay in the picture and fill something
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
