// A fixed photo decoded to a fixed picture: guards the decoder's output through changes
// made for speed. The photo is the sample portrait of the project's encoder; the digest
// was taken from the first, step-by-step implementation of the decoder.
#include <gtest/gtest.h>

#include <vector>

#include "photo/BmpWriter.h"
#include "photo/Wl2Jpeg.h"
#include "tests/photo/SamplePortraitPhoto.h"

namespace krdx {
namespace {

using testphotos::kSamplePortrait;

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

TEST(GoldenDecodeTest, SamplePortraitDecodesToTheKnownPicture) {
  std::vector<uint8_t> bmp(wlt::kBmpSize, 0);
  CWl2Jpeg decoder;
  ASSERT_TRUE(decoder.Decode(kSamplePortrait, bmp.data()));
  EXPECT_EQ(Fnv1a(bmp), 0xf347acad02dc58b1ull);
}

}  // namespace
}  // namespace krdx
