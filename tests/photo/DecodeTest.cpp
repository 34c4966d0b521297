// The whole decoder: signature checks, stream layout, and pictures whose every pixel is
// known.
#include <gtest/gtest.h>

#include <random>

#include "photo/BmpWriter.h"
#include "photo/InverseWavelet.h"
#include "photo/Wl2Jpeg.h"
#include "tests/photo/PhotoTestSupport.h"

namespace krdx {
namespace {

using phototest::AppendInt32;
using phototest::Flags;
using phototest::MakePhoto;
using phototest::QmTestEncoder;

// A picture row (0 = top) as red, green, blue, read back from the BMP.
std::vector<uint8_t> PictureRow(const std::vector<uint8_t>& bmp, int row) {
  std::vector<uint8_t> rgb;
  const uint8_t* line = bmp.data() + 54 + (125 - row) * 308;
  for (int col = 0; col < 102; ++col) {
    rgb.push_back(line[3 * col + 2]);
    rgb.push_back(line[3 * col + 1]);
    rgb.push_back(line[3 * col]);
  }
  return rgb;
}

std::vector<uint8_t> Decoded(const std::vector<uint8_t>& photo) {
  std::vector<uint8_t> bmp(wlt::kBmpSize, 0);
  CWl2Jpeg decoder;
  EXPECT_TRUE(decoder.Decode(photo.data(), bmp.data()));
  return bmp;
}

// No shape, one pass whose three segments have no marker: every coefficient stays 0.
std::vector<uint8_t> EmptyPhoto(int components, int levels) {
  std::vector<uint8_t> payload{Flags(components, 0, levels)};
  AppendInt32(payload, 983);  // budgets fill the stream to its end
  return MakePhoto(payload);
}

TEST(DecodeTest, WrongSignaturesAndNullPointersAreRefused) {
  const std::vector<uint8_t> good = EmptyPhoto(3, 5);
  struct Case {
    std::size_t offset;
    uint8_t value;
  };
  const Case cases[] = {{0, 'X'}, {1, 'M'}, {2, 0x65}, {6, 0x33}};
  CWl2Jpeg decoder;
  std::vector<uint8_t> bmp(wlt::kBmpSize, 0xA7);
  for (const Case& c : cases) {
    std::vector<uint8_t> photo = good;
    photo[c.offset] = c.value;
    EXPECT_FALSE(decoder.Decode(photo.data(), bmp.data())) << c.offset;
    EXPECT_EQ(bmp, std::vector<uint8_t>(wlt::kBmpSize, 0xA7)) << c.offset;
  }
  EXPECT_FALSE(decoder.Decode(good.data(), nullptr));
  EXPECT_FALSE(decoder.Decode(nullptr, bmp.data()));
  EXPECT_TRUE(decoder.Decode(good.data(), bmp.data()));
  EXPECT_EQ(bmp[0], 'B');
}

TEST(DecodeTest, BytesNotExaminedChangeNothing) {
  std::mt19937 random(17);
  std::vector<uint8_t> payload(wlt::kPayloadSize);
  for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
  payload[0] = Flags(3, 1, 4);
  const std::vector<uint8_t> photo = MakePhoto(payload);
  std::vector<uint8_t> other = photo;
  for (int i : {3, 4, 5, 7, 8, 9}) other[static_cast<std::size_t>(i)] = static_cast<uint8_t>(random());
  EXPECT_EQ(Decoded(photo), Decoded(other));
}

TEST(DecodeTest, ZeroCoefficientsGiveTheColourOfSamplesZero) {
  const std::vector<uint8_t> bmp = Decoded(EmptyPhoto(3, 7));
  std::vector<uint8_t> expected;
  for (int col = 0; col < 102; ++col) expected.insert(expected.end(), {0, 135, 0});
  for (int row : {0, 60, 124, 125}) EXPECT_EQ(PictureRow(bmp, row), expected) << row;
}

TEST(DecodeTest, WithOneLevelTheLastTwoPictureRowsAreOutside) {
  // Padded height 126: rows 124 and 125 keep mask 0 and get the background (black with
  // no shape); row 124 is then smoothed in place against row 123, row 125 never.
  const std::vector<uint8_t> bmp = Decoded(EmptyPhoto(3, 1));
  const std::vector<uint8_t> row124 = PictureRow(bmp, 124);
  const std::vector<uint8_t> row125 = PictureRow(bmp, 125);
  EXPECT_EQ(row125, std::vector<uint8_t>(306, 0));
  EXPECT_EQ(PictureRow(bmp, 123)[1], 135);
  EXPECT_EQ(row124[1], 0);        // column 0 is never smoothed
  EXPECT_EQ(row124[3 + 1], 45);   // (3 x 135) / 9
  EXPECT_EQ(row124[6 + 1], 50);   // (3 x 135 + 45) / 9, the left neighbour already smoothed
  EXPECT_EQ(row124[300 + 1], 50);
  EXPECT_EQ(row124[303 + 1], 0);  // column 101
  EXPECT_EQ(row124[3], 0);
  EXPECT_EQ(row124[5], 0);
}

TEST(DecodeTest, OneComponentPhotoIsGrey) {
  const std::vector<uint8_t> bmp = Decoded(EmptyPhoto(1, 7));
  EXPECT_EQ(PictureRow(bmp, 60), std::vector<uint8_t>(306, 0));  // Y 0 with neutral colour
}

// One component, seven levels: a single low-band coefficient of 1000 and zero-tree
// roots at the top level, coded plane by plane as the decoder reads them.
std::vector<uint8_t> SingleCoefficientPhoto() {
  QmTestEncoder encoder;
  std::vector<QmTestEncoder::Context> low(3), sub(4), refine(2);
  const int value = 1000;
  const int top = 10;
  for (int b = top; b >= 0; --b) {
    const bool significantBefore = value >> (b + 1) != 0;
    if (!significantBefore) encoder.EncodeSymbol(low, 3, (value >> b) & 1 ? 0 : 2);
    for (int s = 0; s < 3; ++s) encoder.EncodeSymbol(sub, 4, 2);
    if (b > 0 && value >> b != 0) encoder.EncodeSymbol(refine, 2, (value >> (b - 1)) & 1);
  }
  std::vector<uint8_t> payload{Flags(1, 0, 7)};
  const int32_t v = 983;
  AppendInt32(payload, v);
  payload.push_back(top);
  const std::vector<uint8_t> segment = QmTestEncoder::Segment(encoder.Finish());
  payload.insert(payload.end(), segment.begin(), segment.end());
  return MakePhoto(payload);
}

TEST(DecodeTest, SingleLowBandCoefficientSpreadsOverThePicture) {
  // The three top-level subband positions belong to the pass for a shape-less photo.
  wlt::Plane<int32_t> mask;
  mask.Allocate(128, 128);
  for (int r = 0; r < 126; ++r) {
    for (int c = 0; c < 102; ++c) mask(r, c) = 1;
  }
  wlt::DecomposeMask(mask, 7);
  ASSERT_EQ(mask(0, 1), 1);
  ASSERT_EQ(mask(1, 0), 1);
  ASSERT_EQ(mask(1, 1), 1);

  const std::vector<uint8_t> bmp = Decoded(SingleCoefficientPhoto());
  // Runs of 2 at level 7 keep 1000; every finer level scales it by 0.7071 twice:
  // 1000, 707, 500, 354, 250, 177, 125, 88, 62, 44, 31, 22, 16.
  const std::vector<uint8_t> row = PictureRow(bmp, 60);
  EXPECT_EQ(row[3 * 50], 16);
  EXPECT_EQ(row[3 * 50 + 1], 16);
  EXPECT_EQ(row[3 * 50 + 2], 16);
  int off = 0;
  for (int r = 0; r < 126; ++r) {
    const std::vector<uint8_t> line = PictureRow(bmp, r);
    for (uint8_t v : line) off += v < 14 || v > 18;
  }
  EXPECT_LT(off, 3 * 102 * 126 / 20);  // a flat picture, but for edge runs
}

}  // namespace
}  // namespace krdx
