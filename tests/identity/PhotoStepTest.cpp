// The photo step at the end of a successful identity read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "SamplePortrait.h"
#include "identity/IdentityErrors.h"
#include "photo/Wl2Jpeg.h"
#include "sim/identity/IdentityData.h"
#include "tests/identity/IdentityRig.h"

namespace krdx::test {
namespace {

// A 1024-byte photo keeps the portrait only roughly; this bounds the mean error per
// colour sample (0..255) of the decoded sample.
constexpr double kSamplePhotoMeanError = 8.0;

TEST(IdentityPhoto, SampleIdentityCarriesTheEncodedSamplePortrait) {
  // Stored bytes, not a fresh encoding: compare what the project's decoder makes of them
  // with the synthetic portrait itself.
  const auto stored = sim::SamplePhoto();
  std::vector<uint8_t> bmp(38862);
  CWl2Jpeg decoder;
  ASSERT_TRUE(decoder.Decode(stored.data(), bmp.data()));
  const std::vector<uint8_t> rgb = wltenc::MakeSamplePortraitRgb();
  double error = 0;
  for (int y = 0; y < 126; ++y) {
    const uint8_t* row = &bmp[54 + static_cast<size_t>(125 - y) * 308];
    for (int x = 0; x < 102; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int decoded = row[x * 3 + (2 - c)];  // blue, green, red
        error += std::abs(decoded - rgb[static_cast<size_t>((y * 102 + x) * 3 + c)]);
      }
    }
  }
  const double meanError = error / (102.0 * 126.0 * 3.0);
  EXPECT_LT(meanError, kSamplePhotoMeanError) << meanError;
}

TEST(IdentityPhoto, SuccessfulReadEndsWithTheJpeg) {
  IdentityRig rig;
  ASSERT_EQ(rig.Read(), 1);
  const IdentityResult& r = rig.result();
  ASSERT_GT(r.jpegLength, 3);
  ASSERT_LE(r.jpegLength, 4096);
  EXPECT_EQ(r.jpegImage[0], 0xFF);
  EXPECT_EQ(r.jpegImage[1], 0xD8);
  EXPECT_EQ(r.jpegImage[r.jpegLength - 2], 0xFF);
  EXPECT_EQ(r.jpegImage[r.jpegLength - 1], 0xD9);
}

TEST(IdentityPhoto, PhotoThatDoesNotDecodeLeavesNoJpeg) {
  sim::IdCardSettings card;
  card.identity.photo.fill(0x01);  // no WLT signature
  IdentityRig rig(card);
  ASSERT_EQ(rig.Read(), 1);
  EXPECT_EQ(rig.Code(), TIEC_NO_ERROR);
  EXPECT_EQ(rig.result().jpegLength, 0);
  EXPECT_TRUE(AllZero(rig.result().jpegImage, sizeof rig.result().jpegImage));
}

TEST(IdentityPhoto, FailedReadMakesNoJpeg) {
  IdentityRig rig;
  rig.server().AddFault({sim::kFinalDataReply, sim::SamAction::kEmptyText, sim::SamExchange::kAny, 0, 0});
  ASSERT_EQ(rig.Read(), 0);
  EXPECT_EQ(rig.result().jpegLength, 0);
}

}  // namespace
}  // namespace krdx::test
