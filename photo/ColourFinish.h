// Luminance and colour differences to RGB, the background outside the shape and the
// 3 x 3 softening of the shape's border.
#pragma once

#include <cstdint>
#include <vector>

#include "photo/DecodeContext.h"

namespace krdx {
namespace wlt {

// JFIF YCbCr -> RGB in single precision; out = red, green, blue.
void ConvertPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out);

// In place over rows 1..124 and columns 1..100 of the 102 x 126 RGB picture: an outside
// pixel touching the shape becomes the mean of its 3 x 3 neighbourhood.
void SmoothBorder(uint8_t* rgb, const Plane<int32_t>& mask);

// The 102 x 126 RGB picture (red, green, blue; top row first) from three components'
// samples. Choice: components the photo does not carry (a count below 3) count as flat
// 128, so a one-component photo gives a grey picture.
std::vector<uint8_t> FinishPicture(const DecodeContext& ctx);

// FinishPicture and WriteBmp in one pass: the finished picture goes straight into the
// kBmpSize bytes at `bmp`, header included, without the RGB picture in between.
void FinishBmp(const DecodeContext& ctx, uint8_t* bmp);

}  // namespace wlt
}  // namespace krdx
