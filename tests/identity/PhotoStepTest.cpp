// The photo step at the end of a successful identity read.
#include <gtest/gtest.h>

#include "SamplePortrait.h"
#include "identity/IdentityErrors.h"
#include "sim/identity/IdentityData.h"
#include "tests/identity/IdentityRig.h"

namespace krdx::test {
namespace {

TEST(IdentityPhoto, SampleIdentityCarriesTheEncodedSamplePortrait) {
  const auto encoded = wltenc::EncodeSamplePortrait();
  const auto stored = sim::SamplePhoto();
  EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), stored.begin()));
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
