// Layout of the WLT photo and the format constants that the decoder and any encoder of
// these photos must agree on. Values marked "choice" are this implementation's own
// decisions where the format leaves a free hand; an encoder must use the same ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krdx {
namespace wlt {

// The photo as stored on the card.
constexpr std::size_t kPhotoSize = 1024;
constexpr std::size_t kPayloadOffset = 10;
constexpr std::size_t kPayloadSize = kPhotoSize - kPayloadOffset;  // 1014
constexpr uint8_t kSignature0 = 0x57;  // 'W'
constexpr uint8_t kSignature1 = 0x4C;  // 'L'
constexpr uint8_t kSignatureWidth = 0x66;  // low byte of the width, at offset 2
constexpr uint8_t kSignatureVersion = 0x32;  // '2', at offset 6
constexpr std::size_t kSignatureWidthOffset = 2;
constexpr std::size_t kSignatureVersionOffset = 6;

// Choice: every payload byte is stored XOR-ed with this value.
constexpr uint8_t kPayloadMask = 0x5A;

// The working stream: "WL", width, height (16-bit little-endian), then the payload.
constexpr std::size_t kStreamSize = 1020;
constexpr std::size_t kStreamHeaderSize = 6;
constexpr std::size_t kStreamFlagsOffset = 6;

constexpr int kWidth = 102;
constexpr int kHeight = 126;
constexpr int kComponents = 3;
constexpr std::size_t kRgbSize = static_cast<std::size_t>(kWidth) * kHeight * 3;  // 38556
constexpr std::size_t kStagingSize = kRgbSize;

// Flags byte (first payload byte).
constexpr int kComponentCountShift = 6;
constexpr int kShapeModeShift = 4;
constexpr uint8_t kLevelsMask = 0x0F;

// Choice: the levels field is four bits wide, but planes are at most 128 x 128
// positions (7 levels); level counts above 7 are decoded as 7.
constexpr int kMaxDecodedLevels = 7;

// Every arithmetic-coded segment starts with this marker byte ('o').
constexpr uint8_t kSegmentMarker = 0x6F;

// Shape segment: its length is taken up to this many bytes.
constexpr int64_t kMaxShapeSegment = 65535;
// The shape's records hold this many contours and links per contour. Choice: a shape
// with more contours, or a contour with more links, is refused as a whole and the
// picture is decoded as if it had no shape (every pixel inside, one pass).
constexpr int kMaxContours = 20;
constexpr int kMaxLinks = 4000;
// Choice: a contour with any point outside the 102 x 126 picture is dropped (it is
// decoded, but neither filled nor merged).

// Choice for the region rule: when the shape header says two regions, the inside
// pixels of the rows 0 .. kRegionTwoRows - 1 (counted from the top) are region 2 and
// coded by the second pass; the other inside pixels stay region 1. 64 is a multiple of
// 2^L for every L up to 6, so the region border falls between subband rows.
constexpr int kRegionTwoRows = 64;

// Choice: bit-plane counts above this are decoded as this count (2^30 is the largest
// threshold that fits a signed 32-bit coefficient).
constexpr int kMaxBitPlane = 30;

// Choice: a pass value V below this is taken as this value (no byte budget below it).
constexpr int64_t kMinPassValue = 4;

// Byte budgets of one pass from its value V: component c takes budgets[c] bytes of
// the stream (its bit-plane count byte and its segment of budgets[c] - 1 bytes).
struct PassBudgets {
  int64_t bytes[3];
};

constexpr PassBudgets ComputeBudgets(int64_t v) {
  const int64_t m = (v < kMinPassValue ? kMinPassValue : v) - 4;
  const int64_t b0 = 85 * m / 100 + 10;
  const int64_t b1 = 8 * m / 100 + 10;
  return PassBudgets{{b0, b1, m + 30 - b0 - b1}};
}

// Width or height rounded up to a multiple of 2^levels.
constexpr int64_t PaddedSize(int64_t size, int64_t levels) {
  const int64_t step = int64_t{1} << levels;
  return (size - 1 + step) / step * step;
}

}  // namespace wlt
}  // namespace krdx
