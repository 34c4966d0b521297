// Text records for the tests, written at the byte offsets the card layouts give.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace krdx::test {

using Record = std::array<uint8_t, 256>;

// A record of spaces (UCS-2 little-endian).
inline Record BlankRecord() {
  Record r{};
  for (size_t i = 0; i < r.size(); i += 2) r[i] = ' ';
  return r;
}

// Writes UTF-8 text from byte `offset` as UCS-2 little-endian (basic plane only).
inline void Put(Record& r, size_t offset, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    uint32_t code = c;
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : 2;
    if (extra == 1) code = c & 0x1F;
    if (extra == 2) code = c & 0x0F;
    ++i;
    for (size_t k = 0; k < extra; ++k, ++i) code = (code << 6) | (text[i] & 0x3F);
    r[offset++] = static_cast<uint8_t>(code & 0xFF);
    r[offset++] = static_cast<uint8_t>(code >> 8);
  }
}

inline void PutUnit(Record& r, size_t offset, uint16_t unit) {
  r[offset] = static_cast<uint8_t>(unit & 0xFF);
  r[offset + 1] = static_cast<uint8_t>(unit >> 8);
}

}  // namespace krdx::test
