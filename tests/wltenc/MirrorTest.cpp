// The encoder against the reader's own stages: what the encoder believes the reader rebuilds
// (pixel mask, pass plane, every coefficient) is what the decoder's shape and bit-plane stages
// rebuild from the photo, for each decomposition depth; and the forward wavelet is undone by
// the decoder's inverse.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "photo/BitPlaneDecoder.h"
#include "photo/DecodeContext.h"
#include "photo/InverseWavelet.h"
#include "photo/QmStates.h"
#include "photo/ShapeDecoder.h"
#include "photo/WltFormat.h"
#include "tools/wltenc/DecodeCheck.h"
#include "tools/wltenc/SamplePortrait.h"
#include "tools/wltenc/Transform.h"
#include "tools/wltenc/WltEncoder.h"

namespace krdx::wltenc {
namespace {

struct ReaderState {
  uint8_t stream[wlt::kStreamSize];
  wlt::ComponentRecord components[3];
  wlt::DecodeContext ctx;
};

// The decoder's stages up to the coefficients, as CWl2Jpeg::Decode runs them.
void RunReader(const WltPhoto& photo, ReaderState& r) {
  const uint8_t header[6] = {'W', 'L', 102, 0, 126, 0};
  std::memcpy(r.stream, header, 6);
  for (size_t i = 0; i < wlt::kPayloadSize; ++i) {
    r.stream[6 + i] = photo[wlt::kPayloadOffset + i] ^ wlt::kPayloadMask;
  }
  wlt::SetUpContext(r.ctx, r.stream, wlt::kQmStates, r.components);
  wlt::DecodeShape(r.ctx);
  r.ctx.pass = r.ctx.mask;
  wlt::DecomposeMask(r.ctx.pass, r.ctx.Levels());
  for (auto& c : r.components) c.significance.Fill(0);
  wlt::DecodeCoefficients(r.ctx);
}

std::vector<uint8_t> Portrait() { return MakeSamplePortraitRgb(); }
std::vector<uint8_t> Noise() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoPixels) * 3);
  std::mt19937 rng(11);
  for (auto& v : rgb) v = static_cast<uint8_t>(rng());
  return rgb;
}

// A small square subject away from the left edge: the reader's merge then adds pixels to the
// right of the contour's rows, which the encoder must code too.
std::vector<uint8_t> OffsetSquareMask() {
  std::vector<uint8_t> m(kPhotoPixels, 0);
  for (int y = 40; y < 70; ++y) {
    for (int x = 30; x < 60; ++x) m[y * kPhotoWidth + x] = 1;
  }
  return m;
}
// Two parts, one with a one-pixel spur and one made of isolated diagonal steps.
std::vector<uint8_t> RaggedMask() {
  std::vector<uint8_t> m(kPhotoPixels, 0);
  for (int y = 5; y < 60; ++y) {
    for (int x = 0; x < 40 + (y % 7); ++x) m[y * kPhotoWidth + x] = 1;
  }
  for (int x = 40; x < 70; ++x) m[30 * kPhotoWidth + x] = 1;  // spur
  for (int i = 0; i < 30; ++i) m[(80 + i) * kPhotoWidth + 50 + (i % 2) + i / 2] = 1;
  for (int y = 90; y < 126; ++y) {
    for (int x = 70; x < 102; ++x) m[y * kPhotoWidth + x] = 1;
  }
  return m;
}

std::vector<uint8_t> Solid(uint8_t v) {
  return std::vector<uint8_t>(static_cast<size_t>(kPhotoPixels) * 3, v);
}
std::vector<uint8_t> Black() { return Solid(0); }
std::vector<uint8_t> White() { return Solid(255); }
// One-pixel checks of saturated colours: the largest coefficients the transform can make.
std::vector<uint8_t> Checks() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoPixels) * 3);
  for (int i = 0; i < kPhotoPixels; ++i) {
    const bool on = ((i % kPhotoWidth) + (i / kPhotoWidth)) % 2 == 0;
    rgb[i * 3] = on ? 255 : 0;
    rgb[i * 3 + 1] = on ? 0 : 255;
    rgb[i * 3 + 2] = on ? 255 : 0;
  }
  return rgb;
}
std::vector<uint8_t> NoSubject() { return std::vector<uint8_t>(kPhotoPixels, 0); }
std::vector<uint8_t> LonePixel() {
  std::vector<uint8_t> m(kPhotoPixels, 0);
  m[60 * kPhotoWidth + 51] = 1;
  return m;
}
std::vector<uint8_t> Everything() { return std::vector<uint8_t>(kPhotoPixels, 1); }
// Twenty-seven parts with ragged borders, four pixels apart: twenty contours kept and a shape
// segment of hundreds of bytes, leaving little for the coefficients.
std::vector<uint8_t> ManyParts() {
  std::vector<uint8_t> m(kPhotoPixels, 0);
  for (int p = 0; p < 27; ++p) {
    const int y0 = (p / 3) * 14 + 1, x0 = (p % 3) * 34 + 1;
    for (int y = y0; y < y0 + 10; ++y) {
      for (int x = x0; x < x0 + 30; ++x) {
        if ((x * 7 + y * 13 + p) % 5 != 0) m[y * kPhotoWidth + x] = 1;
      }
    }
  }
  return m;
}

struct MirrorCase {
  const char* name;
  std::vector<uint8_t> (*picture)();
  MaskMode mode;
  std::vector<uint8_t> (*mask)();
  int regions = 1;
};

class Mirror : public ::testing::TestWithParam<std::tuple<MirrorCase, int>> {};

// Compares what the reader rebuilds from the photo with what the encoder reported.
void ExpectReaderAgrees(const WltPhoto& photo, const EncodeReport& report, int levels) {
  auto reader = std::make_unique<ReaderState>();
  RunReader(photo, *reader);
  const wlt::DecodeContext& ctx = reader->ctx;
  // The passes end exactly at the end of the working stream: every budget byte is used.
  EXPECT_EQ(ctx.position, static_cast<int64_t>(wlt::kStreamSize));
  EXPECT_EQ(ctx.shapeMode, report.shape ? report.regions : 0);
  if (report.shape) {
    EXPECT_EQ(ctx.finishing.background[0], report.background[0]);
    EXPECT_EQ(ctx.finishing.background[1], report.background[1]);
    EXPECT_EQ(ctx.finishing.background[2], report.background[2]);
  }
  const Geometry g = MakeGeometry(levels);
  ASSERT_EQ(ctx.PaddedWidth(), g.width);
  ASSERT_EQ(ctx.PaddedHeight(), g.height);
  int maskDiffs = 0, passDiffs = 0, coefDiffs[3] = {0, 0, 0};
  for (int r = 0; r < g.height; ++r) {
    for (int x = 0; x < g.width; ++x) {
      const size_t i = static_cast<size_t>(r) * g.width + x;
      int want = (r < kPhotoHeight && x < kPhotoWidth && r < g.height - 2)
                     ? report.mask[r * kPhotoWidth + x]
                     : 0;
      if (want && report.regions == 2 && r < wlt::kRegionTwoRows) want = 2;
      maskDiffs += ctx.mask(r, x) != want;
      passDiffs += ctx.pass(r, x) != report.passPlane[i];
      for (int k = 0; k < 3; ++k) {
        coefDiffs[k] += reader->components[k].coefficients(r, x) != report.coefficients[k][i];
      }
    }
  }
  EXPECT_EQ(maskDiffs, 0);
  EXPECT_EQ(passDiffs, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(coefDiffs[k], 0) << "component " << k;
}

TEST_P(Mirror, ReaderRebuildsExactlyWhatTheEncoderCoded) {
  const auto& [c, levels] = GetParam();
  EncodeOptions options;
  options.mask = c.mode;
  if (c.mask) options.givenMask = c.mask();
  options.levels = levels;
  options.regions = c.regions;
  WltPhoto photo{};
  EncodeReport report;
  ASSERT_TRUE(EncodeWlt(c.picture(), options, photo, &report, nullptr));
  ASSERT_EQ(report.levels, levels);
  ASSERT_EQ(report.regions, c.regions);
  ExpectReaderAgrees(photo, report, levels);
}

// Random pictures of random smoothness under random blob masks.
TEST(MirrorRandom, ReaderRebuildsWhatTheEncoderCoded) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoPixels) * 3);
    const double freq = 0.02 + (rng() % 100) / 200.0;
    const int noise = static_cast<int>(rng() % 80) + 1;
    for (int i = 0; i < kPhotoPixels; ++i) {
      const int x = i % kPhotoWidth, y = i / kPhotoWidth;
      for (int ch = 0; ch < 3; ++ch) {
        const double v = 128 + 100 * std::sin(freq * (x + 2 * ch) + 0.7 * freq * y * (ch + 1)) +
                         static_cast<int>(rng() % noise) - noise / 2;
        rgb[i * 3 + ch] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
    std::vector<uint8_t> mask(kPhotoPixels, 0);
    for (int b = 0; b < 1 + static_cast<int>(rng() % 5); ++b) {
      const int cx = rng() % kPhotoWidth, cy = rng() % kPhotoHeight;
      const int rx = 2 + rng() % 40, ry = 2 + rng() % 50;
      for (int y = 0; y < kPhotoHeight; ++y) {
        for (int x = 0; x < kPhotoWidth; ++x) {
          const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
          if (dx * dx + dy * dy < 1.0) mask[y * kPhotoWidth + x] = 1;
        }
      }
    }
    EncodeOptions options;
    options.mask = MaskMode::kGiven;
    options.givenMask = mask;
    options.levels = 2 + static_cast<int>(seed % 5);
    options.regions = 1 + static_cast<int>(seed % 2);
    WltPhoto photo{};
    EncodeReport report;
    ASSERT_TRUE(EncodeWlt(rgb, options, photo, &report, nullptr)) << seed;
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectReaderAgrees(photo, report, options.levels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Mirror,
    ::testing::Combine(
        ::testing::Values(
            MirrorCase{"PortraitShape", Portrait, MaskMode::kAuto, nullptr},
            MirrorCase{"PortraitWhole", Portrait, MaskMode::kNone, nullptr},
            MirrorCase{"NoiseWhole", Noise, MaskMode::kNone, nullptr},
            MirrorCase{"NoiseOffsetSquare", Noise, MaskMode::kGiven, OffsetSquareMask},
            MirrorCase{"PortraitRagged", Portrait, MaskMode::kGiven, RaggedMask},
            MirrorCase{"BlackAuto", Black, MaskMode::kAuto, nullptr},
            MirrorCase{"WhiteWhole", White, MaskMode::kNone, nullptr},
            MirrorCase{"ChecksWhole", Checks, MaskMode::kNone, nullptr},
            MirrorCase{"ChecksNoSubject", Checks, MaskMode::kGiven, NoSubject},
            MirrorCase{"PortraitLonePixel", Portrait, MaskMode::kGiven, LonePixel},
            MirrorCase{"PortraitEverything", Portrait, MaskMode::kGiven, Everything},
            MirrorCase{"NoiseManyParts", Noise, MaskMode::kGiven, ManyParts},
            MirrorCase{"PortraitTwoRegions", Portrait, MaskMode::kAuto, nullptr, 2},
            MirrorCase{"NoiseOffsetSquareTwoRegions", Noise, MaskMode::kGiven, OffsetSquareMask, 2},
            MirrorCase{"PortraitRaggedTwoRegions", Portrait, MaskMode::kGiven, RaggedMask, 2}),
        ::testing::Range(2, 7)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_L" +
             std::to_string(std::get<1>(info.param));
    });

// Random masks of every density decompose exactly as the reader decomposes them.
TEST(MaskDecomposition, MatchesTheReaderForRandomMasks) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const int levels = 1 + static_cast<int>(seed % 7);
    const Geometry g = MakeGeometry(levels);
    std::vector<int32_t> mine(static_cast<size_t>(g.Size()));
    wlt::Plane<int32_t> theirs;
    theirs.Allocate(g.height, g.width);
    const uint32_t density = rng() % 100;
    for (int r = 0; r < g.height; ++r) {
      for (int x = 0; x < g.width; ++x) {
        const int32_t v = (rng() % 100 < density) ? 1 : 0;
        mine[static_cast<size_t>(r) * g.width + x] = v;
        theirs(r, x) = v;
      }
    }
    DecomposeMask(mine, g);
    wlt::DecomposeMask(theirs, levels);
    for (int r = 0; r < g.height; ++r) {
      for (int x = 0; x < g.width; ++x) {
        ASSERT_EQ(mine[static_cast<size_t>(r) * g.width + x], theirs(r, x))
            << "seed " << seed << " at " << r << "," << x;
      }
    }
  }
}

// The forward transform, undone by the reader's inverse, gives the samples back within the
// rounding of the high-band rescaling (a stored high value can only hit every other multiple
// of 1.4142), over full masks and over shapes with runs of every length.
TEST(ForwardTransform, ReadersInverseGivesTheSamplesBack) {
  struct Case {
    int levels;
    int density;  // percent of inside pixels; 100: the whole picture
    int maxError;
    double maxMeanError;
  };
  // Measured: worst 3 to 4, mean 0.42 to 0.59; the bounds leave one step of headroom.
  const Case cases[] = {
      {1, 100, 4, 0.6}, {3, 100, 4, 0.7}, {5, 100, 5, 0.7}, {4, 97, 5, 0.7}, {4, 80, 5, 0.7}};
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<uint32_t>(c.levels * 100 + c.density));
    const Geometry g = MakeGeometry(c.levels);
    std::vector<int32_t> samples(static_cast<size_t>(g.Size()), 0), mask(samples.size(), 0);
    for (int r = 0; r < kPhotoHeight; ++r) {
      for (int x = 0; x < kPhotoWidth; ++x) {
        const size_t i = static_cast<size_t>(r) * g.width + x;
        samples[i] = static_cast<int32_t>(128 + 60 * std::sin(x * 0.2) + 40 * std::cos(r * 0.13) +
                                          static_cast<int>(rng() % 21) - 10);
        mask[i] = c.density == 100 || static_cast<int>(rng() % 100) < c.density;
      }
    }
    const std::vector<int32_t> coef = ForwardTransform(samples, mask, g);
    wlt::Plane<int32_t> cp, mp, out;
    cp.Allocate(g.height, g.width);
    mp.Allocate(g.height, g.width);
    for (int r = 0; r < g.height; ++r) {
      for (int x = 0; x < g.width; ++x) {
        cp(r, x) = coef[static_cast<size_t>(r) * g.width + x];
        mp(r, x) = mask[static_cast<size_t>(r) * g.width + x];
      }
    }
    wlt::InverseTransform(cp, mp, c.levels, kPhotoHeight, kPhotoWidth, out);
    int worst = 0;
    double sum = 0;
    int n = 0;
    for (int r = 0; r < kPhotoHeight; ++r) {
      for (int x = 0; x < kPhotoWidth; ++x) {
        const size_t i = static_cast<size_t>(r) * g.width + x;
        if (!mask[i]) continue;
        const int e = std::abs(out(r, x) - std::clamp(samples[i], 0, 255));
        worst = std::max(worst, e);
        sum += e;
        ++n;
      }
    }
    EXPECT_LE(worst, c.maxError) << "levels " << c.levels << " density " << c.density;
    EXPECT_LE(sum / n, c.maxMeanError) << "levels " << c.levels << " density " << c.density;
  }
}

TEST(ForwardTransform, LowValuesAreStoredExactlyForTheReadersRescaling) {
  for (int32_t v = -5000; v <= 5000; ++v) ASSERT_EQ(ScaleLow(StoredLow(v)), v) << v;
  // The reader's documented values.
  EXPECT_EQ(ScaleLow(3), 2);
  EXPECT_EQ(ScaleHigh(-3), -4);
  EXPECT_EQ(ScaleLow(-1), -1);
}

TEST(ForwardTransform, RunOfTwoIsNotRescaled) {
  // Samples (8, 12) at an even start: low 10, high 4 (the reader's example, forwards).
  const int32_t x[4] = {8, 12, 0, 0};
  const int32_t m[4] = {1, 1, 0, 0};
  int32_t v[4];
  ForwardLine(x, m, 4, v);
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[2], 4);
}

}  // namespace
}  // namespace krdx::wltenc
