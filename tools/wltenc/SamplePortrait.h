// A synthetic identity portrait: head and shoulders in skin, hair and clothing colours on a
// uniform light background, 102 x 126. Tests, the reader simulator's sample identity and the
// demonstration use it, since no real card photos are at hand.
#pragma once

#include <cstdint>
#include <vector>

#include "WltEncoder.h"

namespace krdx::wltenc {

// The portrait's uniform background colour.
constexpr uint8_t kPortraitBackground[3] = {232, 236, 240};

// 102 x 126 pixels, red, green, blue, top row first. Always the same picture.
std::vector<uint8_t> MakeSamplePortraitRgb();

// The portrait as a 1024-byte WLT photo (subject found against the background, depth judged
// by the project's decoder).
WltPhoto EncodeSamplePortrait();

}  // namespace krdx::wltenc
