// Encoder then the project's decoder on generated pictures: the photo is always 1024 bytes and
// decodes to the picture within a measured quality floor.
#include <gtest/gtest.h>

#include <random>

#include "photo/WltFormat.h"
#include "tools/wltenc/DecodeCheck.h"
#include "tools/wltenc/SamplePortrait.h"
#include "tools/wltenc/WltEncoder.h"

namespace krdx::wltenc {
namespace {

std::vector<uint8_t> FlatPicture() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoPixels) * 3);
  for (int i = 0; i < kPhotoPixels; ++i) {
    rgb[i * 3] = 200;
    rgb[i * 3 + 1] = 120;
    rgb[i * 3 + 2] = 60;
  }
  return rgb;
}

// The portrait with strong per-pixel noise: far more detail than 1024 bytes can carry.
std::vector<uint8_t> NoisyPortrait() {
  std::vector<uint8_t> rgb = MakeSamplePortraitRgb();
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 20.0);
  for (auto& v : rgb) v = static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
  return rgb;
}

// The clean portrait's subject, given as the mask of the noisy one (whose border is too busy
// for the automatic search).
std::vector<uint8_t> PortraitMask() { return FindSubjectMask(MakeSamplePortraitRgb()); }

struct RoundTripCase {
  const char* name;
  std::vector<uint8_t> (*picture)();
  MaskMode mask;
  std::vector<uint8_t> (*givenMask)();
  bool expectShape;
  double floorDb;
  int regions = 1;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesAboveItsFloor) {
  const RoundTripCase& c = GetParam();
  const std::vector<uint8_t> rgb = c.picture();
  WltPhoto photo{};
  EncodeReport report;
  std::string error;
  EncodeOptions options = JudgedBy(rgb, c.mask);
  if (c.givenMask) options.givenMask = c.givenMask();
  options.regions = c.regions;
  ASSERT_TRUE(EncodeWlt(rgb, options, photo, &report, &error)) << error;
  EXPECT_EQ(report.shape, c.expectShape);
  const std::vector<uint8_t> decoded = DecodeToRgb(photo);
  ASSERT_EQ(decoded.size(), rgb.size());
  const double psnr = Psnr(rgb, decoded);
  std::printf(
      "%s: L=%d N=%d/%d/%d shape=%d contours=%d shapeBytes=%zu real=%lld/%lld/%lld "
      "complete=%d%d%d PSNR %.2f dB\n",
      c.name, report.levels, report.bitPlanes[0], report.bitPlanes[1], report.bitPlanes[2],
      report.shape, report.contours, report.shapeSegment,
      static_cast<long long>(report.realSymbols[0]), static_cast<long long>(report.realSymbols[1]),
      static_cast<long long>(report.realSymbols[2]), report.complete[0], report.complete[1],
      report.complete[2], psnr);
  EXPECT_GE(psnr, c.floorDb);
  EXPECT_DOUBLE_EQ(psnr, report.score);  // the judge saw exactly this photo
}

// Floors: the PSNR measured when the encoder was tuned, less 0.5 dB, so that a change that
// costs quality fails while rounding differences between compilers do not. Measured: portrait
// with shape 30.2, whole 28.7 (the shape leaves the background to the reader's fill and spends
// the bytes on the subject); flat 52.9, the limit of integer samples through the reader's
// truncating colour equations; noise of sigma 20 on the portrait 22.2 with the shape and 21.9
// without, since 1024 bytes carry little of the noise; the portrait's top rows in a second pass
// 29.0 (a second set of models and headers costs more than the split of the bytes gains).
INSTANTIATE_TEST_SUITE_P(
    Pictures, RoundTrip,
    ::testing::Values(
        RoundTripCase{"PortraitShape", MakeSamplePortraitRgb, MaskMode::kAuto, nullptr, true, 29.7},
        RoundTripCase{"PortraitWhole", MakeSamplePortraitRgb, MaskMode::kNone, nullptr, false,
                      28.2},
        RoundTripCase{"FlatAuto", FlatPicture, MaskMode::kAuto, nullptr, false, 52.4},
        RoundTripCase{"FlatWhole", FlatPicture, MaskMode::kNone, nullptr, false, 52.4},
        RoundTripCase{"NoisyShape", NoisyPortrait, MaskMode::kGiven, PortraitMask, true, 21.7},
        RoundTripCase{"NoisyWhole", NoisyPortrait, MaskMode::kNone, nullptr, false, 21.4},
        RoundTripCase{"PortraitTwoRegions", MakeSamplePortraitRgb, MaskMode::kAuto, nullptr, true,
                      28.5, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The photo's fixed bytes: signature, the width and height the reader ignores, the version, and
// a payload whose flags byte (unmasked) says three components, the shape mode and the depth.
TEST(PhotoLayout, HeaderAndFlagsOfTheSamplePortrait) {
  const WltPhoto photo = EncodeSamplePortrait();
  const uint8_t head[10] = {'W', 'L', 0x66, 0x00, 0x7E, 0x00, '2', 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(photo[i], head[i]) << i;
  const uint8_t flags = photo[wlt::kPayloadOffset] ^ wlt::kPayloadMask;
  EXPECT_EQ(flags >> 6, 3);
  EXPECT_EQ((flags >> 4) & 3, 1);
  EXPECT_GE(flags & 15, kMinLevels);
  EXPECT_LE(flags & 15, kMaxLevels);
  EXPECT_EQ(photo.size(), 1024u);
}

// The automatic subject competes with coding the whole picture, so it never does worse, even
// where a noisy background passes for uniform.
TEST(AutomaticSubject, NeverDecodesWorseThanTheWholePicture) {
  for (auto picture : {MakeSamplePortraitRgb, NoisyPortrait, FlatPicture}) {
    const std::vector<uint8_t> rgb = picture();
    WltPhoto automatic{}, whole{};
    ASSERT_TRUE(EncodeWlt(rgb, JudgedBy(rgb, MaskMode::kAuto), automatic, nullptr, nullptr));
    ASSERT_TRUE(EncodeWlt(rgb, JudgedBy(rgb, MaskMode::kNone), whole, nullptr, nullptr));
    EXPECT_GE(Psnr(rgb, DecodeToRgb(automatic)), Psnr(rgb, DecodeToRgb(whole)));
  }
}

// Encoding is a pure function of the picture: the simulator's sample identity stays the same.
TEST(PhotoLayout, SamplePortraitEncodesTheSameEveryTime) {
  EXPECT_EQ(EncodeSamplePortrait(), EncodeSamplePortrait());
}

}  // namespace
}  // namespace krdx::wltenc
