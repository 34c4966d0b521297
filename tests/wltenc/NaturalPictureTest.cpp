// The encoder then the project's decoder on the natural test pictures (tests/data/pictures):
// each decodes above its measured floor, and a white background around the subject is found
// and left to the reader's fill.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/wltenc/TestPictures.h"
#include "tools/wltenc/DecodeCheck.h"
#include "tools/wltenc/WltEncoder.h"

namespace krdx::wltenc {
namespace {

struct NaturalCase {
  const char* picture;
  bool whiteBackground;
  double floorDb;
};

class NaturalPicture : public ::testing::TestWithParam<NaturalCase> {};

TEST_P(NaturalPicture, DecodesAboveItsFloor) {
  const NaturalCase& c = GetParam();
  const std::vector<uint8_t> rgb = ReadTestPicture(c.picture);
  ASSERT_EQ(rgb.size(), static_cast<size_t>(kPhotoPixels) * 3) << c.picture;
  WltPhoto photo{};
  EncodeReport report;
  std::string error;
  ASSERT_TRUE(EncodeWlt(rgb, JudgedBy(rgb, MaskMode::kAuto), photo, &report, &error)) << error;
  const double psnr = Psnr(rgb, DecodeToRgb(photo));
  std::printf("%s: L=%d N=%d/%d/%d shape=%d regions=%d shapeBytes=%zu PSNR %.2f dB\n", c.picture,
              report.levels, report.bitPlanes[0], report.bitPlanes[1], report.bitPlanes[2],
              report.shape, report.regions, report.shapeSegment, psnr);
  EXPECT_TRUE(report.shape || !c.whiteBackground);
  EXPECT_GE(psnr, c.floorDb);
  EXPECT_DOUBLE_EQ(psnr, report.score);
}

// Floors: the PSNR measured when the encoder was tuned, less 0.5 dB (as for the generated
// pictures' round trips). Measured: astronaut 24.53, with white background 25.04; chelsea 28.50,
// 27.56; coffee 25.28, 25.96; rocket 32.01, 28.33.
INSTANTIATE_TEST_SUITE_P(
    Pictures, NaturalPicture,
    ::testing::Values(NaturalCase{"astronaut", false, 24.0},
                      NaturalCase{"astronaut-white", true, 24.5},
                      NaturalCase{"chelsea", false, 28.0}, NaturalCase{"chelsea-white", true, 27.0},
                      NaturalCase{"coffee", false, 24.7}, NaturalCase{"coffee-white", true, 25.4},
                      NaturalCase{"rocket", false, 31.5}, NaturalCase{"rocket-white", true, 27.8}),
    [](const auto& info) {
      std::string name = info.param.picture;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace krdx::wltenc
