/*
 * Checks how a decoded photo becomes a BMP and then a JPEG. Pictures are built as red, green, blue
 * with the top row first, BmpOf turns them into a bottom-up BMP, and BmpToJpeg compresses that
 * into the caller's area. Its length argument goes in as the capacity and comes back as the JPEG's
 * size, or as 0 when the picture cannot be stored. Several areas carry a fill value so that a
 * stray write shows, and pixels read back are compared loosely because the compression loses
 * detail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "photo/BmpWriter.h"
#include "photo/PhotoPipeline.h"
#include "photo/WltFormat.h"
#include "tests/photo/JpegReader.h"

namespace krdx {
namespace {

using phototest::DecodedJpeg;
using phototest::ReadJpeg;

// Little-endian: CE 97 00 00 gives 38862. The top byte is cast before its shift because as an int
// a value of 0x80 or more would reach the sign bit.
uint32_t Read32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Top half red, bottom half blue, one green pixel at the top-left.
std::vector<uint8_t> TwoHalves() {
  std::vector<uint8_t> rgb(wlt::kRgbSize);
  for (int row = 0; row < wlt::kHeight; ++row) {
    for (int col = 0; col < wlt::kWidth; ++col) {
      uint8_t* p = rgb.data() + (row * wlt::kWidth + col) * 3;
      p[0] = row < 63 ? 220 : 10;
      p[1] = 20;
      p[2] = row < 63 ? 10 : 230;
    }
  }
  // Three different values let one pixel show both the corner it ends up in and the order of its
  // bytes.
  rgb[0] = 1;
  rgb[1] = 2;
  rgb[2] = 3;
  return rgb;
}

// The 0xEE fill makes bytes that WriteBmp leaves out visible, such as row padding that should be
// 0.
std::vector<uint8_t> BmpOf(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> bmp(wlt::kBmpSize, 0xEE);
  wlt::WriteBmp(rgb.data(), bmp.data());
  return bmp;
}

TEST(BmpWriterTest, HeaderAndBottomUpBgrRows) {
  const std::vector<uint8_t> bmp = BmpOf(TwoHalves());
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  struct Field {
    std::size_t offset;
    int size;
    uint32_t value;
  };
  // 38862 = 54 header bytes + 126 rows x 308; a row's 102 x 3 = 306 bytes are rounded up to a
  // multiple of 4. The positive height means that rows are stored bottom first.
  const Field fields[] = {{2, 4, 38862}, {6, 2, 0}, {8, 2, 0},  {10, 4, 54}, {14, 4, 40}, {18, 4, 102},
                          {22, 4, 126},  {26, 2, 1}, {28, 2, 24}, {30, 4, 0}, {34, 4, 0},  {38, 4, 0},
                          {42, 4, 0},    {46, 4, 0}, {50, 4, 0}};
  for (const Field& f : fields) {
    const uint32_t got = f.size == 2 ? static_cast<uint32_t>(bmp[f.offset] | bmp[f.offset + 1] << 8)
                                     : Read32(bmp, f.offset);
    EXPECT_EQ(got, f.value) << "offset " << f.offset;
  }
  // File row 0 is the picture's bottom row (blue), stored blue, green, red.
  EXPECT_EQ(bmp[54], 230);
  EXPECT_EQ(bmp[55], 20);
  EXPECT_EQ(bmp[56], 10);
  // Row padding bytes, then file row 125 = picture row 0, whose first pixel is 1, 2, 3.
  EXPECT_EQ(bmp[54 + 306], 0);
  EXPECT_EQ(bmp[54 + 307], 0);
  const std::size_t top = 54 + 125 * 308;
  EXPECT_EQ(bmp[top], 3);
  EXPECT_EQ(bmp[top + 1], 2);
  EXPECT_EQ(bmp[top + 2], 1);
  EXPECT_EQ(bmp[top + 3], 10);   // next pixel: blue of red 220, green 20, blue 10
  EXPECT_EQ(bmp[top + 5], 220);
}

TEST(BmpToJpegTest, DecodedPhotoBecomesABaselineJpegWithItsTopRowFirst) {
  const std::vector<uint8_t> bmp = BmpOf(TwoHalves());
  std::vector<uint8_t> area(4096, 0);
  int32_t length = 4096;
  BmpToJpeg(bmp.data(), area.data(), &length);
  ASSERT_GT(length, 0);
  ASSERT_LE(length, 4096);
  EXPECT_EQ(area[0], 0xFF);
  EXPECT_EQ(area[1], 0xD8);
  EXPECT_EQ(area[static_cast<std::size_t>(length) - 2], 0xFF);
  EXPECT_EQ(area[static_cast<std::size_t>(length) - 1], 0xD9);
  const DecodedJpeg jpeg = ReadJpeg(area.data(), static_cast<std::size_t>(length));
  EXPECT_EQ(jpeg.width, 102);
  EXPECT_EQ(jpeg.height, 126);
  EXPECT_EQ(jpeg.components, 3);
  EXPECT_TRUE(jpeg.baseline);
  // Quality 80: Annex K entries x 40 / 100, rounded: 16 11 10 16 24 40 51 61 and
  // 17 18 24 47 99 99 99 99.
  EXPECT_EQ(jpeg.luminanceTable, (std::vector<int>{6, 4, 4, 6, 10, 16, 20, 24}));
  EXPECT_EQ(jpeg.chrominanceTable, (std::vector<int>{7, 7, 10, 19, 40, 40, 40, 40}));
  // Rows 20 and 110 lie well away from the colour change at row 63, where compression can blur the
  // edge.
  EXPECT_GT(jpeg.At(20, 50)[0], 180);  // red at the top
  EXPECT_LT(jpeg.At(20, 50)[2], 60);
  EXPECT_GT(jpeg.At(110, 50)[2], 180);  // blue at the bottom
  EXPECT_LT(jpeg.At(110, 50)[0], 60);
}

TEST(BmpToJpegTest, StoredBlueGreenRedEntersAsRedGreenBlue) {
  std::vector<uint8_t> bmp = BmpOf(std::vector<uint8_t>(wlt::kRgbSize, 0));
  for (int row = 0; row < 126; ++row) {
    for (int col = 0; col < 102; ++col) {
      // Writes the pixels straight into the BMP, so the colour order does not depend on WriteBmp;
      // swapped red and blue would miss by 20 against a tolerance of 3.
      uint8_t* p = bmp.data() + 54 + row * 308 + col * 3;
      p[0] = 10;  // blue
      p[1] = 20;  // green
      p[2] = 30;  // red
    }
  }
  std::vector<uint8_t> area(4096, 0);
  int32_t length = 4096;
  BmpToJpeg(bmp.data(), area.data(), &length);
  ASSERT_GT(length, 0);
  const DecodedJpeg jpeg = ReadJpeg(area.data(), static_cast<std::size_t>(length));
  const uint8_t* p = jpeg.At(60, 50);
  EXPECT_NEAR(p[0], 30, 3);
  EXPECT_NEAR(p[1], 20, 3);
  EXPECT_NEAR(p[2], 10, 3);
}

TEST(BmpToJpegTest, ShortJpegLeavesTheRestOfTheAreaAsItWas) {
  const std::vector<uint8_t> bmp = BmpOf(std::vector<uint8_t>(wlt::kRgbSize, 90));
  std::vector<uint8_t> area(4096, 0x5C);
  int32_t length = 4096;
  BmpToJpeg(bmp.data(), area.data(), &length);
  ASSERT_GT(length, 0);
  ASSERT_LT(length, 4096);
  for (std::size_t i = static_cast<std::size_t>(length); i < area.size(); ++i) ASSERT_EQ(area[i], 0x5C) << i;
}

// With too small a capacity or a null picture, length keeps the caller's value, unlike the
// failures in the tests below, which set it to 0.
TEST(BmpToJpegTest, CapacityBelow4096ChangesNothing) {
  const std::vector<uint8_t> bmp = BmpOf(TwoHalves());
  std::vector<uint8_t> area(4096, 0x5C);
  int32_t length = 4095;
  BmpToJpeg(bmp.data(), area.data(), &length);
  EXPECT_EQ(length, 4095);
  EXPECT_EQ(area, std::vector<uint8_t>(4096, 0x5C));
  length = 4096;
  BmpToJpeg(nullptr, area.data(), &length);
  EXPECT_EQ(length, 4096);
}

TEST(BmpToJpegTest, JpegLongerThanTheAreaGivesLengthZeroAndAClearedArea) {
  // The fixed seed gives the same noise in each run, and noise compresses so badly that its JPEG
  // exceeds 4096 bytes.
  std::mt19937 random(5);
  std::vector<uint8_t> noise(wlt::kRgbSize);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> bmp = BmpOf(noise);
  std::vector<uint8_t> record(4096 + 64, 0x5C);  // the area and what follows it
  int32_t length = 4096;
  BmpToJpeg(bmp.data(), record.data(), &length);
  EXPECT_EQ(length, 0);
  // The area is cleared up to its capacity; the 64 bytes behind it must keep their fill.
  for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(record[i], 0) << i;
  for (std::size_t i = 4096; i < record.size(); ++i) ASSERT_EQ(record[i], 0x5C) << i;
  // A larger capacity takes the same picture whole.
  std::vector<uint8_t> large(65536, 0);
  length = static_cast<int32_t>(large.size());
  BmpToJpeg(bmp.data(), large.data(), &length);
  EXPECT_GT(length, 4096);
  EXPECT_EQ(ReadJpeg(large.data(), static_cast<std::size_t>(length)).height, 126);
}

TEST(BmpToJpegTest, OnlyOneAndThreeBytesPerPixelAreConverted) {
  std::vector<uint8_t> bmp = BmpOf(TwoHalves());
  std::vector<uint8_t> area(4096, 0x5C);
  for (uint16_t bits : {32, 16, 4, 0}) {
    bmp[28] = static_cast<uint8_t>(bits);
    // Set anew in each round, since the call before left 0. Unlike a JPEG that is too long, an
    // unsupported depth leaves the area untouched.
    int32_t length = 4096;
    BmpToJpeg(bmp.data(), area.data(), &length);
    EXPECT_EQ(length, 0) << bits;
    EXPECT_EQ(area, std::vector<uint8_t>(4096, 0x5C)) << bits;
  }
}

TEST(BmpToJpegTest, EightBitPixelsGiveAGreyJpeg) {
  // 102 x 126 at one byte per pixel: stride 104, rows bottom-up.
  std::vector<uint8_t> bmp(54 + 126 * 104, 0);
  // The header is built by hand, as BmpOf gives 24-bit pixels. Its values fit one byte each, so
  // the higher bytes stay 0; no palette lies between header and pixels.
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;
  bmp[14] = 40;
  bmp[18] = 102;
  bmp[22] = 126;
  bmp[26] = 1;
  bmp[28] = 8;
  for (int row = 0; row < 126; ++row) {
    for (int col = 0; col < 102; ++col) bmp[54 + row * 104 + col] = row < 63 ? 40 : 200;  // file rows: bottom first
  }
  std::vector<uint8_t> area(4096, 0);
  int32_t length = 4096;
  BmpToJpeg(bmp.data(), area.data(), &length);
  ASSERT_GT(length, 0);
  const DecodedJpeg jpeg = ReadJpeg(area.data(), static_cast<std::size_t>(length));
  EXPECT_EQ(jpeg.components, 1);
  EXPECT_NEAR(jpeg.At(10, 10)[0], 200, 3);   // top of the picture = last file rows
  EXPECT_NEAR(jpeg.At(120, 10)[0], 40, 3);
}

}  // namespace
}  // namespace krdx
