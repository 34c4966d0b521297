// Random photos with a valid signature: every one decodes, and no write leaves the BMP
// buffer (guard bytes here; the sanitizer build also checks every access).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "photo/BmpWriter.h"
#include "photo/PhotoPipeline.h"
#include "photo/Wl2Jpeg.h"
#include "tests/photo/PhotoTestSupport.h"

namespace krdx {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kPhotos = 2000;  // the sanitizer build is several times slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kPhotos = 2000;
#else
constexpr int kPhotos = 10000;
#endif
#else
constexpr int kPhotos = 10000;
#endif

constexpr std::size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC5;

std::vector<uint8_t> RandomPhoto(std::mt19937& random) {
  std::vector<uint8_t> payload(wlt::kPayloadSize);
  for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
  // Half the photos get plausible headers so the deeper stages are reached often.
  if (random() % 2 == 0) {
    payload[0] = static_cast<uint8_t>((3 << 6) | (random() % 4) << 4 | (random() % 8));
  }
  std::vector<uint8_t> photo = phototest::MakePhoto(payload);
  for (int i : {3, 4, 5, 7, 8, 9}) photo[i] = static_cast<uint8_t>(random());
  return photo;
}

TEST(PhotoRobustnessTest, RandomPhotosDecodeInsideTheirBuffers) {
  std::mt19937 random(20261222);
  std::vector<uint8_t> buffer(wlt::kBmpSize + 2 * kGuard);
  CWl2Jpeg decoder;
  for (int i = 0; i < kPhotos; ++i) {
    const std::vector<uint8_t> photo = RandomPhoto(random);
    std::fill(buffer.begin(), buffer.end(), kGuardByte);
    ASSERT_TRUE(decoder.Decode(photo.data(), buffer.data() + kGuard)) << i;
    ASSERT_EQ(buffer[kGuard], 'B') << i;
    for (std::size_t g = 0; g < kGuard; ++g) {
      ASSERT_EQ(buffer[g], kGuardByte) << i;
      ASSERT_EQ(buffer[kGuard + wlt::kBmpSize + g], kGuardByte) << i;
    }
  }
}

TEST(PhotoRobustnessTest, RandomPhotosGiveAJpegWithinTheRecord) {
  std::mt19937 random(99);
  for (int i = 0; i < kPhotos / 20; ++i) {
    IdentityResult record{};
    const std::vector<uint8_t> photo = RandomPhoto(random);
    std::copy(photo.begin(), photo.end(), record.cardPhoto);
    ConvertPhoto(&record);
    ASSERT_GE(record.jpegLength, 0);
    ASSERT_LE(record.jpegLength, 4096);
    if (record.jpegLength > 0) {
      EXPECT_EQ(record.jpegImage[0], 0xFF);
      EXPECT_EQ(record.jpegImage[1], 0xD8);
    }
    for (uint8_t b : record.reserved2) ASSERT_EQ(b, 0);
  }
}

}  // namespace
}  // namespace krdx
