// Decoding a photo with the project's own reader (CWl2Jpeg) to judge what the encoder made.
#pragma once

#include <cstdint>
#include <vector>

#include "WltEncoder.h"

namespace krdx::wltenc {

// The decoded picture, 102 x 126 RGB, top row first; empty when the reader refuses the photo.
std::vector<uint8_t> DecodeToRgb(const WltPhoto& photo);
// The reader's BMP file image (38862 bytes); empty when refused.
std::vector<uint8_t> DecodeToBmp(const WltPhoto& photo);

// Peak signal-to-noise ratio in dB of b against a over all samples (99 for identical pictures).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Encoder options whose judge is the PSNR of the decoded photo against `rgb`.
EncodeOptions JudgedBy(const std::vector<uint8_t>& rgb, MaskMode mask);

}  // namespace krdx::wltenc
