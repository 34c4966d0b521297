/*
 * Checks the last decoding steps: turning Y, Cb, Cr samples into RGB, painting the outside of the
 * mask, softening the shape's border and laying the result out as a BMP. FinishFixture builds a
 * DecodeContext by hand, so FinishPicture and FinishBmp run without a coded photo. The first tests
 * pin single pixels whose values can be worked out on paper. The later ones compare with the
 * Reference functions, which redo the steps plainly: ReferencePixel feeds ReferencePicture, whose
 * output feeds ReferenceBmp. A change to the arithmetic or to the order of steps therefore has to
 * be made on both sides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "photo/BmpWriter.h"
#include "photo/ColourFinish.h"

namespace krdx {
namespace wlt {
namespace {

TEST(ColourTest, SamplesConvertWithTheSinglePrecisionEquations) {
  // Inputs stand beside the expected bytes. Fractions are cut, not rounded, and values out of
  // range saturate: in the last row blue is 50 - 118 x 1.772 = -159.096, hence 0.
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
    // The int casts make the samples print as numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(rgb[0], c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_EQ(rgb[1], c.g) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_EQ(rgb[2], c.b) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
  }
}

// Grey inside pixels in a rectangle, a coloured background outside.
struct FinishFixture {
  ComponentRecord components[3];
  DecodeContext ctx;

  // The rectangle includes its bottom and right edges, so (0, 0, -1, -1) marks nothing. The
  // default plane is larger than the 126 x 102 picture, as it is after padding for two or three
  // levels.
  FinishFixture(int top, int left, int bottom, int right, int rows = 128, int cols = 104) {
    ctx.componentCount = 3;
    ctx.paddedHeight = rows;
    ctx.paddedWidth = cols;
    // Points into the fixture itself, so a copied fixture would still use the planes of the one it
    // was copied from.
    ctx.components = components;
    ctx.mask.Allocate(rows, cols);
    for (ComponentRecord& c : components) {
      c.samples.Allocate(rows, cols);
      // 128 is the neutral sample: the colour terms vanish and an inside pixel comes out as 128,
      // 128, 128.
      c.samples.Fill(128);
    }
    for (int r = top; r <= bottom; ++r) {
      for (int col = left; col <= right; ++col) ctx.mask(r, col) = 1;
    }
    ctx.finishing.background[0] = 200;
    ctx.finishing.background[1] = 100;
    ctx.finishing.background[2] = 50;
  }
  // The finished picture is packed at kWidth pixels a row, not at the padded width of the planes.
  const uint8_t* Pixel(const std::vector<uint8_t>& rgb, int row, int col) const {
    return rgb.data() + (row * kWidth + col) * 3;
  }
};

// A failure is reported at these shared lines, so `what` has to tell which call it came from.
void ExpectPixel(const uint8_t* p, int r, int g, int b, const char* what) {
  EXPECT_EQ(p[0], r) << what;
  EXPECT_EQ(p[1], g) << what;
  EXPECT_EQ(p[2], b) << what;
}

// Smoothing goes row by row from the left and writes into the picture it reads. At (39, 30) red is
// therefore (6 x 200 + 192 + 2 x 128) / 9 = 183; means taken from an untouched copy would give (7
// x 200 + 2 x 128) / 9 = 184.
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
  // These ring pixels touch inside pixels, yet a 3 x 3 mean here would need neighbours beyond the
  // picture, so they keep the plain background.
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
  // The fixture's background colour stays set, so black shows that a non-zero flag overrides it
  // before the border is smoothed.
  f.ctx.finishing.referenceFlag = 1;
  const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
  ExpectPixel(f.Pixel(rgb, 10, 10), 0, 0, 0, "outside");
  ExpectPixel(f.Pixel(rgb, 39, 29), 14, 14, 14, "corner: 128 / 9");
}

TEST(FinishTest, OneComponentGivesAGreyPicture) {
  FinishFixture f(0, 0, 125, 101);
  // Were planes 1 and 2 still read, the pixel would be strongly coloured: red 77 + 127 x 1.402 =
  // 255.054, and blue 77 - 128 x 1.772, clamped to 0.
  f.ctx.componentCount = 1;
  f.components[0].samples.Fill(77);
  f.components[1].samples.Fill(0);  // not carried by the photo: ignored
  f.components[2].samples.Fill(255);
  const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
  ExpectPixel(f.Pixel(rgb, 60, 60), 77, 77, 77, "grey");
}

// The equations as written: single-precision products, sums and differences, then
// truncation towards zero, then the clamp.
uint8_t ReferenceByte(float value) {
  // The step through int is needed for negative results: converting a float such as -179.456
  // straight to uint8_t is undefined.
  const int v = static_cast<int>(value);
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void ReferencePixel(int y, int cb, int cr, uint8_t* out) {
  const float luma = static_cast<float>(y);
  const float u = static_cast<float>(cb - 128);
  const float v = static_cast<float>(cr - 128);
  const float redProduct = v * 1.402f;
  const float greenU = u * 0.34414f;
  const float greenV = v * 0.71414f;
  const float blueProduct = u * 1.772f;
  // The order of the subtractions matters in float: taking greenV off first could round the last
  // bit differently, and truncation can turn that into a neighbouring byte value.
  const float greenStep = luma - greenU;
  out[0] = ReferenceByte(luma + redProduct);
  out[1] = ReferenceByte(greenStep - greenV);
  out[2] = ReferenceByte(luma + blueProduct);
}

// Every one of the 2^24 sample triples, 12852 to a picture with every pixel inside.
TEST(FinishTest, EverySampleTripleConvertsLikeTheEquations) {
  // With the whole picture inside, neither background nor smoothing touches a pixel, so the output
  // is the bare conversion.
  FinishFixture f(0, 0, 125, 101, 126, 102);  // planes exactly the picture's size
  constexpr int kPixels = kWidth * kHeight;
  int mismatches = 0;
  // The limit keeps a broken conversion from printing millions of failures. The channel loop still
  // finishes its pixel, so up to 12 can be reported.
  for (int first = 0; first < (1 << 24) && mismatches < 10; first += kPixels) {
    for (int i = 0; i < kPixels; ++i) {
      // 2^24 is no multiple of 12852: the 1306th picture holds the last 5356 triples, and the mask
      // wraps the rest round to triple 0.
      const int triple = (first + i) & 0xFFFFFF;
      f.components[0].samples(i / kWidth, i % kWidth) = static_cast<uint8_t>(triple >> 16);
      f.components[1].samples(i / kWidth, i % kWidth) = static_cast<uint8_t>(triple >> 8);
      f.components[2].samples(i / kWidth, i % kWidth) = static_cast<uint8_t>(triple);
    }
    const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
    for (int i = 0; i < kPixels && mismatches < 10; ++i) {
      const int triple = (first + i) & 0xFFFFFF;
      uint8_t expected[3];
      ReferencePixel(triple >> 16, (triple >> 8) & 0xFF, triple & 0xFF, expected);
      uint8_t single[3];
      ConvertPixel(static_cast<uint8_t>(triple >> 16), static_cast<uint8_t>(triple >> 8),
                   static_cast<uint8_t>(triple), single);
      for (int k = 0; k < 3; ++k) {
        if (rgb[3 * i + k] != expected[k] || single[k] != expected[k]) {
          ++mismatches;
          ADD_FAILURE() << "samples " << (triple >> 16) << "," << ((triple >> 8) & 0xFF) << ","
                        << (triple & 0xFF) << " channel " << k << ": picture " << int(rgb[3 * i + k])
                        << ", pixel " << int(single[k]) << ", equations " << int(expected[k]);
        }
      }
    }
  }
}

// The finishing steps done the slow way, pixel by pixel, as the format describes them.
std::vector<uint8_t> ReferencePicture(const DecodeContext& ctx) {
  std::vector<uint8_t> rgb(kRgbSize, 0);
  for (int row = 0; row < kHeight; ++row) {
    for (int col = 0; col < kWidth; ++col) {
      uint8_t* p = rgb.data() + (row * kWidth + col) * 3;
      // The three planes are read whatever componentCount says, so this reference suits only
      // three-component contexts.
      ReferencePixel(ctx.components[0].samples(row, col), ctx.components[1].samples(row, col),
                     ctx.components[2].samples(row, col), p);
      if (ctx.mask(row, col) == 0) {
        for (int k = 0; k < 3; ++k) p[k] = ctx.finishing.referenceFlag != 0 ? 0 : ctx.finishing.background[k];
      }
    }
  }
  // Smoothing waits until the whole picture is coloured, because a mean also reads the row below
  // and the column to the right. Leaving out the outer ring keeps the window inside the picture.
  for (int row = 1; row < kHeight - 1; ++row) {
    for (int col = 1; col < kWidth - 1; ++col) {
      if (ctx.mask(row, col) != 0) continue;
      bool near = false;
      for (int dr = -1; dr <= 1; ++dr) {
        // A mask value from 1 up counts as inside, so region 2 triggers smoothing too.
        for (int dc = -1; dc <= 1; ++dc) near = near || ctx.mask(row + dr, col + dc) >= 1;
      }
      if (!near) continue;
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) sum += rgb[((row + dr) * kWidth + col + dc) * 3 + k];
        }
        // Written back at once, so the next pixel's mean includes it. The sum is at most 9 x 255,
        // so the quotient fits the byte.
        rgb[(row * kWidth + col) * 3 + k] = static_cast<uint8_t>(sum / 9);
      }
    }
  }
  return rgb;
}

// The BMP of a picture, byte by byte.
std::vector<uint8_t> ReferenceBmp(const std::vector<uint8_t>& rgb) {
  // Starting from zeros leaves the row padding at 0: 102 pixels take 306 bytes of a 308-byte
  // stride.
  std::vector<uint8_t> bmp(kBmpSize, 0);
  WriteBmpHeader(bmp.data());
  for (int k = 0; k < kHeight; ++k) {
    for (int x = 0; x < kWidth; ++x) {
      // Rows are stored bottom up, so k = 0 takes picture row 125, and each pixel is stored blue
      // first.
      const uint8_t* from = rgb.data() + ((kHeight - 1 - k) * kWidth + x) * 3;
      uint8_t* to = bmp.data() + kBmpHeaderSize + k * kBmpRowStride + x * 3;
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return bmp;
}

// Random samples, random blobs of region 1 and 2 and scattered inside pixels, on the
// plane sizes the level counts give; the picture, its BMP and the one-pass BMP all agree
// with the slow way.
TEST(FinishTest, RandomPicturesMatchThePixelByPixelSteps) {
  struct Size {
    int rows, cols;
  };
  const Size sizes[] = {{126, 102}, {128, 104}, {128, 112}, {128, 128}};
  std::mt19937 random(7);
  for (int trial = 0; trial < 24; ++trial) {
    // Four sizes against a flag set on each third trial: over 24 trials each size meets the flag
    // set twice and clear four times.
    const Size size = sizes[trial % 4];
    FinishFixture f(0, 0, -1, -1, size.rows, size.cols);
    for (int c = 0; c < 3; ++c) {
      // The padding beyond the picture gets noise as well, so a sample wrongly read from there is
      // likely to show.
      for (int i = 0; i < size.rows * size.cols; ++i) f.components[c].samples.Data()[i] = static_cast<uint8_t>(random());
    }
    for (int blob = 0; blob < 3; ++blob) {
      const int top = static_cast<int>(random() % kHeight), left = static_cast<int>(random() % kWidth);
      const int bottom = std::min(kHeight - 1, top + static_cast<int>(random() % 60));
      const int right = std::min(kWidth - 1, left + static_cast<int>(random() % 50));
      for (int r = top; r <= bottom; ++r) {
        // The blobs carry 1, 2, 1, a later one overwriting an earlier one where they overlap.
        // Clamping them to the picture leaves the padded part of the mask 0.
        for (int col = left; col <= right; ++col) f.ctx.mask(r, col) = 1 + blob % 2;
      }
    }
    for (int dot = 0; dot < 40; ++dot) f.ctx.mask(static_cast<int>(random() % kHeight), static_cast<int>(random() % kWidth)) = 1;
    if (trial == 5) f.ctx.mask.Fill(0);  // nothing inside: background only, no smoothing
    f.ctx.finishing.referenceFlag = trial % 3 == 0 ? 1 : 0;
    for (uint8_t& channel : f.ctx.finishing.background) channel = static_cast<uint8_t>(random());

    const std::vector<uint8_t> expected = ReferencePicture(f.ctx);
    const std::vector<uint8_t> rgb = FinishPicture(f.ctx);
    ASSERT_EQ(rgb, expected) << "trial " << trial;
    const std::vector<uint8_t> expectedBmp = ReferenceBmp(expected);
    // The 0xEE filling exposes bytes the writer leaves out, row padding included, since the
    // expected file holds 0 there.
    std::vector<uint8_t> bmp(kBmpSize, 0xEE);
    WriteBmp(rgb.data(), bmp.data());
    ASSERT_EQ(bmp, expectedBmp) << "trial " << trial;
    // Refilled so that bytes left by WriteBmp cannot stand in for ones FinishBmp misses.
    std::fill(bmp.begin(), bmp.end(), 0xEE);
    FinishBmp(f.ctx, bmp.data());
    ASSERT_EQ(bmp, expectedBmp) << "trial " << trial;
  }
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
