/*
 * Runs ConvertPhoto() on whole identity records and checks which fields it writes. A built photo
 * is copied into a zeroed record, converted, and the resulting JPEG is decoded again to compare
 * size and colour. The failure cases check that the JPEG fields keep their earlier content.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "photo/PhotoPipeline.h"
#include "tests/photo/JpegReader.h"
#include "tests/photo/PhotoTestSupport.h"

namespace krdx {
namespace {

using phototest::AppendInt32;
using phototest::Flags;
using phototest::MakePhoto;

// The photo must hold at least sizeof(cardPhoto) bytes, since that many are copied whatever its
// size.
IdentityResult RecordWith(const std::vector<uint8_t>& photo) {
  IdentityResult record{};
  std::memcpy(record.cardPhoto, photo.data(), sizeof(record.cardPhoto));
  return record;
}

// The payload is the flag byte 3 << 6 | 0 << 4 | 7 = 0xC7, then 983 as D7 03 00 00; MakePhoto()
// fills the rest with zeros before masking.
std::vector<uint8_t> FlatPhoto() {
  std::vector<uint8_t> payload{Flags(3, 0, 7)};
  AppendInt32(payload, 983);
  return MakePhoto(payload);
}

TEST(ConvertPhotoTest, DecodedPhotoLeavesItsJpegAtTheStartOfTheRecordArea) {
  IdentityResult record = RecordWith(FlatPhoto());
  ConvertPhoto(&record);
  // Must stop the test on failure: a negative length would become a huge size in the cast for
  // ReadJpeg().
  ASSERT_GT(record.jpegLength, 0);
  ASSERT_LT(record.jpegLength, 4096);
  EXPECT_EQ(record.jpegImage[0], 0xFF);
  EXPECT_EQ(record.jpegImage[1], 0xD8);
  for (int i = record.jpegLength; i < 4096; ++i) ASSERT_EQ(record.jpegImage[i], 0) << i;
  const phototest::DecodedJpeg jpeg = phototest::ReadJpeg(record.jpegImage, static_cast<std::size_t>(record.jpegLength));
  EXPECT_EQ(jpeg.width, 102);
  EXPECT_EQ(jpeg.height, 126);
  // JPEG is lossy, so colours are compared with a tolerance of 4.
  EXPECT_NEAR(jpeg.At(0, 0)[1], 135, 4);
  EXPECT_NEAR(jpeg.At(125, 101)[0], 0, 4);
  for (uint8_t b : record.cardText) ASSERT_EQ(b, 0);
  for (uint8_t b : record.reserved2) ASSERT_EQ(b, 0);
}

TEST(ConvertPhotoTest, PhotoThatDoesNotDecodeLeavesTheJpegFieldsAsTheyWere) {
  std::vector<uint8_t> photo = FlatPhoto();
  photo[6] = '3';
  IdentityResult cleared = RecordWith(photo);
  ConvertPhoto(&cleared);
  EXPECT_EQ(cleared.jpegLength, 0);
  for (uint8_t b : cleared.jpegImage) ASSERT_EQ(b, 0);

  // A zeroed record cannot tell untouched fields from cleared ones; this pattern and length can.
  IdentityResult patterned = RecordWith(photo);
  std::memset(patterned.jpegImage, 0x3C, sizeof(patterned.jpegImage));
  patterned.jpegLength = 1234;
  ConvertPhoto(&patterned);
  EXPECT_EQ(patterned.jpegLength, 1234);
  for (uint8_t b : patterned.jpegImage) ASSERT_EQ(b, 0x3C);
}

TEST(ConvertPhotoTest, NullRecordIsIgnored) { ConvertPhoto(nullptr); }

}  // namespace
}  // namespace krdx
