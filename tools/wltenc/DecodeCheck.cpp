/*
 * Scores an encoded photo by running it through CWl2Jpeg and comparing the pixels with a reference
 * picture. DecodeToBmp gets the reader's BMP image, DecodeToRgb reorders it to top-down RGB, and
 * the judge made by JudgedBy feeds that to Psnr. A refused photo passes along this chain as an
 * empty vector and scores 0 against a non-empty reference.
 */
#include "DecodeCheck.h"

#include <cmath>

#include "photo/Wl2Jpeg.h"

namespace krdx::wltenc {
namespace {
// The 54 header bytes and 126 rows of 308 add up to 38862; a row is 102 * 3 = 306 bytes padded to
// a multiple of four.
constexpr size_t kBmpSize = 38862;
constexpr size_t kBmpPixelOffset = 54;
constexpr size_t kBmpStride = 308;
}  // namespace

std::vector<uint8_t> DecodeToBmp(const WltPhoto& photo) {
  std::vector<uint8_t> bmp(kBmpSize, 0);
  CWl2Jpeg decoder;
  if (!decoder.Decode(photo.data(), bmp.data())) return {};
  return bmp;
}

std::vector<uint8_t> DecodeToRgb(const WltPhoto& photo) {
  const std::vector<uint8_t> bmp = DecodeToBmp(photo);
  if (bmp.empty()) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoPixels) * 3);
  for (int y = 0; y < kPhotoHeight; ++y) {
    const uint8_t* row = &bmp[kBmpPixelOffset + (kPhotoHeight - 1 - y) * kBmpStride];
    for (int x = 0; x < kPhotoWidth; ++x) {
      uint8_t* px = &rgb[(static_cast<size_t>(y) * kPhotoWidth + x) * 3];
      px[0] = row[x * 3 + 2];
      px[1] = row[x * 3 + 1];
      px[2] = row[x * 3];
    }
  }
  return rgb;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

EncodeOptions JudgedBy(const std::vector<uint8_t>& rgb, MaskMode mask) {
  EncodeOptions options;
  options.mask = mask;
  // The lambda holds its own copy of rgb, so the options may outlive the caller's vector.
  options.judge = [rgb](const WltPhoto& photo) { return Psnr(rgb, DecodeToRgb(photo)); };
  return options;
}

}  // namespace krdx::wltenc
