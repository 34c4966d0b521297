// The subject shape: turn symbols, the reader's row-inverting fill, tracing masks into chains
// that fill back to the same mask, finding the subject, and the contour limits.
#include <gtest/gtest.h>

#include <random>

#include "tools/wltenc/SamplePortrait.h"
#include "tools/wltenc/Shape.h"
#include "tools/wltenc/WltEncoder.h"

namespace krdx::wltenc {
namespace {

std::vector<uint8_t> Empty() { return std::vector<uint8_t>(kPhotoPixels, 0); }

// The mask with every outside pixel that no 4-connected outside path links to the border
// turned inside.
std::vector<uint8_t> CloseHoles(const std::vector<uint8_t>& mask) {
  std::vector<uint8_t> reached(kPhotoPixels, 0);
  std::vector<int> todo;
  for (int i = 0; i < kPhotoPixels; ++i) {
    const int x = i % kPhotoWidth, y = i / kPhotoWidth;
    const bool edge = x == 0 || y == 0 || x == kPhotoWidth - 1 || y == kPhotoHeight - 1;
    if (edge && !mask[i]) {
      reached[i] = 1;
      todo.push_back(i);
    }
  }
  while (!todo.empty()) {
    const int i = todo.back();
    todo.pop_back();
    const int x = i % kPhotoWidth, y = i / kPhotoWidth;
    const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < 0 || ny[k] < 0 || nx[k] >= kPhotoWidth || ny[k] >= kPhotoHeight) continue;
      const int j = ny[k] * kPhotoWidth + nx[k];
      if (!mask[j] && !reached[j]) {
        reached[j] = 1;
        todo.push_back(j);
      }
    }
  }
  std::vector<uint8_t> out(kPhotoPixels);
  for (int i = 0; i < kPhotoPixels; ++i) out[i] = reached[i] ? 0 : 1;
  return out;
}

TEST(TurnSymbol, CodesEveryChangeOfDirection) {
  // change 0, -1, +1, -2, +2, -3, +3, -4 are symbols 0..7, whatever the direction before.
  const int change[8] = {0, -1, 1, -2, 2, -3, 3, -4};
  for (int prev = 0; prev < 8; ++prev) {
    for (int s = 0; s < 8; ++s) EXPECT_EQ(TurnSymbol(prev, (prev + change[s] + 8) % 8), s);
  }
  EXPECT_EQ(TurnSymbol(1, 5), 7);  // a reversal
}

TEST(FillContours, SquareFromItsTopLeftCornerFillsItsBox) {
  Contour c;
  c.startX = 0;
  c.startY = 0;
  c.directions = {0, 0, 2, 2, 4, 4, 6, 6};
  const std::vector<uint8_t> mask = FillContours({c});
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(mask[y * kPhotoWidth + x], (x < 3 && y < 3) ? 1 : 0);
  }
}

TEST(FillContours, NoContourMeansEveryPixelInside) {
  const std::vector<uint8_t> mask = FillContours({});
  for (uint8_t v : mask) ASSERT_EQ(v, 1);
}

TEST(FillContours, ReproducesTheReadersMergeToTheRightOfAnOffsetBox) {
  // A 3 x 3 box at x 10..12, y 20..22: each bitmap row is merged with x max + 1 = 13 bytes
  // read on through the following rows, so later box rows land right of the box.
  Contour c;
  c.startX = 10;
  c.startY = 20;
  c.directions = {0, 0, 2, 2, 4, 4, 6, 6};
  const std::vector<uint8_t> mask = FillContours({c});
  int inside = 0;
  for (uint8_t v : mask) inside += v;
  for (int y = 20; y <= 22; ++y) {
    for (int x = 10; x <= 12; ++x) EXPECT_EQ(mask[y * kPhotoWidth + x], 1);
  }
  // Rows 20 and 21 pick up the box row below them (3 set bytes) at columns 13..15.
  // Row 20 takes bitmap bytes 0..12 (all three box rows, then past the end): columns 10..18;
  // row 21 bytes 3..15: columns 10..15; row 22 bytes 6..18: the box row alone.
  for (int x = 13; x <= 18; ++x) EXPECT_EQ(mask[20 * kPhotoWidth + x], 1) << x;
  for (int x = 13; x <= 15; ++x) EXPECT_EQ(mask[21 * kPhotoWidth + x], 1) << x;
  EXPECT_EQ(mask[20 * kPhotoWidth + 19], 0);
  EXPECT_EQ(mask[21 * kPhotoWidth + 16], 0);
  EXPECT_EQ(mask[22 * kPhotoWidth + 13], 0);
  EXPECT_EQ(inside, 9 + 6 + 3);
}

// Unions of random ellipses touching the left edge (where the reader's merge adds nothing):
// the traced chains fill back to exactly the mask with its holes closed (overlapping ellipses
// leave a few pinholes).
TEST(TraceContours, ChainsFillBackToTheMask) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> mask = Empty();
    const int blobs = 1 + static_cast<int>(rng() % 4);
    for (int b = 0; b < blobs; ++b) {
      const double cx = b == 0 ? 0 : rng() % kPhotoWidth, cy = rng() % kPhotoHeight;
      const double rx = 3 + rng() % 40, ry = 3 + rng() % 50;
      for (int y = 0; y < kPhotoHeight; ++y) {
        for (int x = 0; x < kPhotoWidth; ++x) {
          const double dx = (x - cx) / rx, dy = (y - cy) / ry;
          if (dx * dx + dy * dy < 1.0) mask[y * kPhotoWidth + x] = 1;
        }
      }
    }
    const std::vector<Contour> contours = TraceContours(mask);
    bool leftEdge = true;
    for (const Contour& c : contours) {
      int x = c.startX, xMin = x;
      for (uint8_t d : c.directions) xMin = std::min(xMin, x += kStepX[d]);
      leftEdge = leftEdge && xMin == 0;
    }
    if (!leftEdge) continue;
    const std::vector<uint8_t> filled = FillContours(contours);
    int diffs = 0;
    const std::vector<uint8_t> closed = CloseHoles(mask);
    for (int i = 0; i < kPhotoPixels; ++i) diffs += filled[i] != closed[i];
    EXPECT_EQ(diffs, 0) << "seed " << seed;
  }
}

TEST(TraceContours, ClosesHolesAndOpensEachChainDownwardsFromATopRow) {
  std::vector<uint8_t> ring = Empty();
  for (int y = 10; y < 50; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool border = y < 14 || y >= 46 || x < 4 || x >= 36;
      ring[y * kPhotoWidth + x] = border ? 1 : 0;
    }
  }
  const std::vector<Contour> contours = TraceContours(ring);
  ASSERT_EQ(contours.size(), 1u);
  EXPECT_EQ(contours[0].startY, 10);
  EXPECT_EQ(contours[0].startX, 0);
  ASSERT_FALSE(contours[0].directions.empty());
  EXPECT_NE(contours[0].directions[0], 4);  // never west from the first pixel in raster order
  const std::vector<uint8_t> filled = FillContours(contours);
  for (int y = 10; y < 50; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(filled[y * kPhotoWidth + x], 1) << x << "," << y;
  }
}

TEST(TraceContours, KeepsTheTwentyLargestPartsAndDropsStrayPixels) {
  std::vector<uint8_t> mask = Empty();
  // 30 squares of growing size in a grid, and a lone pixel.
  int n = 0;
  for (int gy = 0; gy < 6; ++gy) {
    for (int gx = 0; gx < 5; ++gx, ++n) {
      const int side = 3 + n % 15 / 3 + (n >= 15 ? 1 : 0);
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) mask[(gy * 20 + 2 + y) * kPhotoWidth + gx * 20 + 2 + x] = 1;
      }
    }
  }
  mask[125 * kPhotoWidth + 101] = 1;
  const std::vector<Contour> contours = TraceContours(mask);
  EXPECT_EQ(contours.size(), static_cast<size_t>(kMaxContours));
}

TEST(TraceContours, DropsAPartWhoseChainWouldPassTheLinkLimit) {
  // A comb of one-pixel teeth: its boundary is far longer than a reader's record holds.
  std::vector<uint8_t> comb = Empty();
  for (int x = 0; x < kPhotoWidth; ++x) comb[125 * kPhotoWidth + x] = 1;
  for (int x = 0; x < kPhotoWidth; x += 2) {
    for (int y = 0; y < 125; ++y) comb[y * kPhotoWidth + x] = 1;
  }
  EXPECT_TRUE(TraceContours(comb).empty());
  // The encoder then codes the whole picture.
  EncodeOptions options;
  options.mask = MaskMode::kGiven;
  options.givenMask = comb;
  options.levels = 4;
  WltPhoto photo{};
  EncodeReport report;
  ASSERT_TRUE(EncodeWlt(MakeSamplePortraitRgb(), options, photo, &report, nullptr));
  EXPECT_FALSE(report.shape);
}

TEST(FindSubjectMask, FindsThePortraitAgainstItsBackground) {
  const std::vector<uint8_t> rgb = MakeSamplePortraitRgb();
  const std::vector<uint8_t> mask = FindSubjectMask(rgb);
  ASSERT_EQ(mask.size(), static_cast<size_t>(kPhotoPixels));
  int diffs = 0;
  for (int i = 0; i < kPhotoPixels; ++i) {
    const bool background = rgb[i * 3] == kPortraitBackground[0] &&
                            rgb[i * 3 + 1] == kPortraitBackground[1] &&
                            rgb[i * 3 + 2] == kPortraitBackground[2];
    diffs += mask[i] != (background ? 0 : 1);
  }
  EXPECT_EQ(diffs, 0);
  const std::array<uint8_t, 3> bg = BackgroundColour(rgb, mask);
  EXPECT_EQ(bg[0], kPortraitBackground[0]);
  EXPECT_EQ(bg[1], kPortraitBackground[1]);
  EXPECT_EQ(bg[2], kPortraitBackground[2]);
}

TEST(FindSubjectMask, GivesNothingForABusyBorder) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoPixels) * 3);
  std::mt19937 rng(3);
  for (auto& v : rgb) v = static_cast<uint8_t>(rng());
  EXPECT_TRUE(FindSubjectMask(rgb).empty());
}

}  // namespace
}  // namespace krdx::wltenc
