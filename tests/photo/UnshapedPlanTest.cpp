// The plan kept between decodes of photos without a shape: a photo decodes to the same
// picture whether the kept plan was made for its own level count or for another one, and
// threads decoding such photos at once each get their own photo's picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "photo/BmpWriter.h"
#include "photo/Wl2Jpeg.h"
#include "photo/WltFormat.h"
#include "tests/photo/PhotoTestSupport.h"

namespace krdx {
namespace {

// A photo without a shape: `levels` levels, one pass whose segments are random coded bytes
// after their markers.
std::vector<uint8_t> UnshapedPhoto(int levels, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> payload{phototest::Flags(3, 0, levels)};
  const int64_t v = static_cast<int64_t>(wlt::kPayloadSize) - 1 - 4 - 26;
  phototest::AppendInt32(payload, static_cast<int32_t>(v));
  for (int64_t budget : wlt::ComputeBudgets(v).bytes) {
    payload.push_back(10);  // bit-plane count
    payload.push_back(wlt::kSegmentMarker);
    for (int64_t i = 2; i < budget; ++i) payload.push_back(static_cast<uint8_t>(random()));
  }
  return phototest::MakePhoto(payload);
}

std::vector<uint8_t> Decoded(const std::vector<uint8_t>& photo) {
  std::vector<uint8_t> bmp(wlt::kBmpSize);
  CWl2Jpeg decoder;
  EXPECT_TRUE(decoder.Decode(photo.data(), bmp.data()));
  return bmp;
}

TEST(UnshapedPlanTest, APhotoDecodesTheSameAfterAnyOtherLevelCount) {
  const int kLevelCounts[] = {0, 1, 3, 4, 5, 6, 7};
  for (int levels : kLevelCounts) {
    const std::vector<uint8_t> photo = UnshapedPhoto(levels, 100 + static_cast<uint32_t>(levels));
    const std::vector<uint8_t> first = Decoded(photo);
    EXPECT_EQ(Decoded(photo), first) << levels << " levels, after itself";
    for (int before : kLevelCounts) {
      Decoded(UnshapedPhoto(before, 7));
      EXPECT_EQ(Decoded(photo), first) << levels << " levels, after " << before;
    }
  }
}

TEST(UnshapedPlanTest, ThreadsDecodingAtOnceGetTheirOwnPictures) {
  constexpr int kThreads = 4;
  constexpr int kDecodes = 40;
  std::vector<std::vector<uint8_t>> photos;
  std::vector<std::vector<uint8_t>> expected;
  for (int t = 0; t < kThreads; ++t) {
    photos.push_back(UnshapedPhoto(2 + t, 200 + static_cast<uint32_t>(t)));
    expected.push_back(Decoded(photos.back()));
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> bmp(wlt::kBmpSize);
      for (int i = 0; i < kDecodes; ++i) {
        CWl2Jpeg decoder;
        if (!decoder.Decode(photos[t].data(), bmp.data()) || bmp != expected[t]) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace krdx
