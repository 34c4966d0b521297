// The decoder's output: a 102 x 126, 24-bit, bottom-up BMP file image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krdx {
namespace wlt {

constexpr std::size_t kBmpHeaderSize = 54;
constexpr std::size_t kBmpRowStride = 308;
constexpr std::size_t kBmpSize = kBmpHeaderSize + 126 * kBmpRowStride;  // 38862

// rgb: 126 rows of 102 red, green, blue pixels, top row first. The two padding bytes
// of each row are written as 0.
void WriteBmp(const uint8_t* rgb, uint8_t* bmp);

// The 54 header bytes of that BMP.
void WriteBmpHeader(uint8_t* bmp);

}  // namespace wlt
}  // namespace krdx
