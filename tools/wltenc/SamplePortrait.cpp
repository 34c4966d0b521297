/*
 * Paints a simple head-and-shoulders picture from formulas and encodes it, with the same pixels as
 * the reference for the judge. PortraitPixel gives the colour at one point by testing shapes from
 * back to front, each hit replacing the colour so far, so the order of the tests decides what
 * covers what. MakeSamplePortraitRgb samples it over the photo's grid, and no step uses outside
 * data or chance.
 */
#include "SamplePortrait.h"

#include <algorithm>
#include <cmath>

#include "DecodeCheck.h"

namespace krdx::wltenc {
namespace {

struct Rgb {
  double r, g, b;
};

// Squared normalised distance from an ellipse's centre: below 1 inside.
double Ellipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy;
}

Rgb Shade(Rgb c, double f) { return {c.r * f, c.g * f, c.b * f}; }

Rgb PortraitPixel(double x, double y) {
  const Rgb background{kPortraitBackground[0], kPortraitBackground[1], kPortraitBackground[2]};
  const Rgb skin{226, 178, 146};
  const Rgb hair{72, 46, 30};
  const Rgb jacket{44, 56, 96};
  const Rgb shirt{188, 204, 226};

  Rgb c = background;
  // Shoulders: a wide arch reaching both side edges near the bottom.
  const double shoulderTop = 94.0 + 0.0095 * (x - 51.0) * (x - 51.0);
  // The arch peaks at y = 94 in the middle and drops to about 118.7 at the side edges, 51 units
  // away.
  if (y >= shoulderTop) {
    c = Shade(jacket, 1.0 - 0.35 * std::fabs(x - 51.0) / 51.0);
    // The shirt opening widens downwards: half-width 4.5 at y = 102 and 9 at y = 112.
    if (std::fabs(x - 51.0) < (y - 92.0) * 0.45 && y < 114.0) c = shirt;
  }
  // Neck, then ears, then the face over them.
  if (std::fabs(x - 51.0) < 10.0 && y >= 72.0 && y < 100.0 &&
      std::fabs(x - 51.0) < (y < 96 ? 10.0 : (100.0 - y) * 2.5)) {
    c = Shade(skin, 0.86);
  }
  for (double ex : {26.0, 76.0}) {
    if (Ellipse(x, y, ex, 54.0, 3.5, 7.0) < 1.0) c = Shade(skin, 0.9);
  }
  const double face = Ellipse(x, y, 51.0, 53.0, 24.0, 31.0);
  // Hair shows only outside the face ellipse or above the hairline at y = 33, so the face test
  // below never paints over it.
  if (Ellipse(x, y, 51.0, 47.0, 28.0, 33.0) < 1.0 && (face >= 1.0 || y < 33.0)) c = hair;
  if (face < 1.0 && y >= 33.0) {
    // Skin darkens from 1.04 at the centre of the face to 0.82 at its rim, which gives the encoder
    // a smooth gradient.
    c = Shade(skin, 1.04 - 0.22 * face);
    for (double ex : {41.0, 61.0}) {
      if (std::fabs(y - 45.5) < 1.0 && std::fabs(x - ex) < 5.5) c = hair;  // brows
      if (Ellipse(x, y, ex, 51.0, 4.5, 2.2) < 1.0) {
        c = {238, 238, 234};
        if (Ellipse(x, y, ex, 51.0, 1.8, 1.8) < 1.0) c = {60, 44, 32};
      }
    }
    if (std::fabs(x - 51.0) < 1.2 && y > 52.0 && y < 62.0) c = Shade(skin, 0.82);  // nose
    if (Ellipse(x, y, 51.0, 69.0, 7.5, 2.2) < 1.0) c = {176, 84, 84};              // mouth
  }
  return c;
}

}  // namespace

std::vector<uint8_t> MakeSamplePortraitRgb() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoPixels) * 3);
  for (int y = 0; y < kPhotoHeight; ++y) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      // Sampling at pixel centres makes the 102 columns symmetric about x = 51, the axis of the
      // figure.
      const Rgb c = PortraitPixel(x + 0.5, y + 0.5);
      uint8_t* px = &rgb[(static_cast<size_t>(y) * kPhotoWidth + x) * 3];
      px[0] = static_cast<uint8_t>(std::clamp(std::lround(c.r), 0L, 255L));
      px[1] = static_cast<uint8_t>(std::clamp(std::lround(c.g), 0L, 255L));
      px[2] = static_cast<uint8_t>(std::clamp(std::lround(c.b), 0L, 255L));
    }
  }
  return rgb;
}

WltPhoto EncodeSamplePortrait() {
  const std::vector<uint8_t> rgb = MakeSamplePortraitRgb();
  WltPhoto photo{};
  EncodeWlt(rgb, JudgedBy(rgb, MaskMode::kAuto), photo, nullptr, nullptr);
  return photo;
}

}  // namespace krdx::wltenc
