// The WLT photo encoder: a 102 x 126 RGB picture into the card's 1024-byte photo, mirroring the
// photo reader stage by stage (colour difference samples, subject shape, shape-adaptive 5/3
// wavelet, bit-plane coding, arithmetic coding) and filling the stream's byte budgets exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Shape.h"

namespace krdx::wltenc {

constexpr size_t kWltSize = 1024;
using WltPhoto = std::array<uint8_t, kWltSize>;

// Decomposition depths the encoder tries when none is forced. Below 2 the reader drops the
// picture's last two rows; 7 leaves a single low-band coefficient and never wins.
constexpr int kMinLevels = 2;
constexpr int kMaxLevels = 6;

enum class MaskMode { kNone, kAuto, kGiven };

struct EncodeOptions {
  MaskMode mask = MaskMode::kAuto;
  std::vector<uint8_t> givenMask;  // 102 x 126, nonzero = subject (kGiven)
  int levels = 0;                  // 0: try kMinLevels..kMaxLevels and keep the best
  // Coefficient passes: 1, or 2 to code the shape's top rows (the reader's region rule) in a
  // pass of their own, or 0 to try both. Two passes pay for a second set of models and headers
  // and did not win on portraits, hence 1.
  int regions = 1;
  // Scores a finished candidate photo, higher is better (for instance the PSNR of what a reader
  // decodes). Without one the encoder compares its own coefficient errors.
  std::function<double(const WltPhoto&)> judge;
};

struct EncodeReport {
  int levels = 0;
  bool shape = false;
  int contours = 0;
  size_t shapeSegment = 0;  // bytes, marker and unread last byte included
  int regions = 1;          // coefficient passes
  int64_t passValue = 0;    // V of the first pass
  int64_t secondPassValue = 0;
  // Per component, of the first pass:
  int bitPlanes[3] = {0, 0, 0};
  int64_t segment[3] = {0, 0, 0};      // S of each component
  int64_t realSymbols[3] = {0, 0, 0};  // symbols that carry information
  bool complete[3] = {false, false, false};
  double score = 0;  // judge's score, or minus the weighted coefficient error
  std::array<uint8_t, 3> background{0, 0, 0};
  std::vector<uint8_t> mask;  // the pixel mask a reader rebuilds (all 1 without a shape)
  // Padded planes (levels' geometry) a reader ends with: pass plane and coefficients.
  std::vector<int32_t> passPlane;
  std::vector<int32_t> coefficients[3];
};

// Luminance and colour differences (offset 128) of an RGB picture, each a 102 x 126 plane: the
// JFIF equations rounded, then each pixel's triple moved by up to one step where the reader's
// single-precision, truncating conversion then lands nearer the original colour.
void RgbToSamples(const std::vector<uint8_t>& rgb, std::vector<uint8_t> planes[3]);

// rgb: 102 x 126 pixels, red, green, blue, top row first. False (with `error` set) only for a
// wrong size or an unusable given mask.
bool EncodeWlt(const std::vector<uint8_t>& rgb, const EncodeOptions& options, WltPhoto& out,
               EncodeReport* report, std::string* error);

}  // namespace krdx::wltenc
