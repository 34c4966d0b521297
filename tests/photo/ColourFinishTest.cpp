#include <gtest/gtest.h>

#include "photo/ColourFinish.h"

namespace krdx {
namespace wlt {
namespace {

TEST(ColourTest, SamplesConvertWithTheSinglePrecisionEquations) {
  struct Case {
    uint8_t y, cb, cr;
    uint8_t r, g, b;
  };
  const Case cases[] = {
      {128, 128, 128, 128, 128, 128},
      {255, 255, 255, 255, 120, 255},  // red clamped from 433.054, green 120.598
      {0, 0, 0, 0, 135, 0},            // red clamped from -179.456, green 135.461
      {100, 128, 200, 200, 48, 100},   // red 100 + 72 x 1.402 = 200.944; green 48.58
      {50, 10, 128, 50, 90, 0},        // green 50 + 118 x 0.34414 = 90.6
  };
  for (const Case& c : cases) {
    uint8_t rgb[3];
    ConvertPixel(c.y, c.cb, c.cr, rgb);
    EXPECT_EQ(rgb[0], c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_EQ(rgb[1], c.g) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_EQ(rgb[2], c.b) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
  }
}

// Grey inside pixels in a rectangle, a coloured background outside.
struct FinishFixture {
  ComponentRecord components[3];
  DecodeContext ctx;

  FinishFixture(int top, int left, int bottom, int right) {
    ctx.componentCount = 3;
    ctx.paddedHeight = 128;
    ctx.paddedWidth = 104;
    ctx.components = components;
    ctx.mask.Allocate(128, 104);
    for (ComponentRecord& c : components) {
      c.samples.Allocate(128, 104);
      c.samples.Fill(128);
    }
    for (int r = top; r <= bottom; ++r) {
      for (int col = left; col <= right; ++col) ctx.mask(r, col) = 1;
    }
    ctx.finishing.background[0] = 200;
    ctx.finishing.background[1] = 100;
    ctx.finishing.background[2] = 50;
  }
  const uint8_t* Pixel(const std::vector<uint8_t>& rgb, int row, int col) const {
    return rgb.data() + (row * kWidth + col) * 3;
  }
};

void ExpectPixel(const uint8_t* p, int r, int g, int b, const char* what) {
  EXPECT_EQ(p[0], r) << what;
  EXPECT_EQ(p[1], g) << what;
  EXPECT_EQ(p[2], b) << what;
}

TEST(FinishTest, BackgroundOutsideAndInPlaceMeanAlongTheBorder) {
  FinishFixture f(40, 30, 60, 50);
  const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
  ASSERT_EQ(rgb.size(), kRgbSize);
  ExpectPixel(f.Pixel(rgb, 50, 40), 128, 128, 128, "inside");
  ExpectPixel(f.Pixel(rgb, 10, 10), 200, 100, 50, "far outside keeps the background");
  ExpectPixel(f.Pixel(rgb, 38, 30), 200, 100, 50, "two rows above the shape");
  // (39, 29) sees one inside pixel: (8 x background + 128) / 9.
  ExpectPixel(f.Pixel(rgb, 39, 29), 192, 103, 58, "corner");
  // (39, 30) sees two inside pixels and its already smoothed left neighbour.
  ExpectPixel(f.Pixel(rgb, 39, 30), 183, 106, 68, "in-place mean");
}

TEST(FinishTest, PictureEdgesAreNeverSmoothed) {
  FinishFixture f(1, 1, 124, 100);  // everything but the outermost ring is inside
  const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
  for (int col : {0, 50, 101}) {
    ExpectPixel(f.Pixel(rgb, 0, col), 200, 100, 50, "row 0");
    ExpectPixel(f.Pixel(rgb, 125, col), 200, 100, 50, "row 125");
  }
  for (int row : {0, 60, 125}) {
    ExpectPixel(f.Pixel(rgb, row, 0), 200, 100, 50, "column 0");
    ExpectPixel(f.Pixel(rgb, row, 101), 200, 100, 50, "column 101");
  }
}

TEST(FinishTest, ReferencePointsMakeTheOutsideBlack) {
  FinishFixture f(40, 30, 60, 50);
  f.ctx.finishing.referenceFlag = 1;
  const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
  ExpectPixel(f.Pixel(rgb, 10, 10), 0, 0, 0, "outside");
  ExpectPixel(f.Pixel(rgb, 39, 29), 14, 14, 14, "corner: 128 / 9");
}

TEST(FinishTest, OneComponentGivesAGreyPicture) {
  FinishFixture f(0, 0, 125, 101);
  f.ctx.componentCount = 1;
  f.components[0].samples.Fill(77);
  f.components[1].samples.Fill(0);  // not carried by the photo: ignored
  f.components[2].samples.Fill(255);
  const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
  ExpectPixel(f.Pixel(rgb, 60, 60), 77, 77, 77, "grey");
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
