#include "photo/BmpWriter.h"

#include <cstring>

#include "photo/WltFormat.h"

namespace krdx {
namespace wlt {

namespace {

void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}

void WriteHeader(uint8_t* bmp) {
  std::memset(bmp, 0, kBmpHeaderSize);
  bmp[0] = 'B';
  bmp[1] = 'M';
  Put16(bmp + 2, kBmpSize & 0xFFFF);  // low 16 bits, high half 0: exact for this size
  Put32(bmp + 10, kBmpHeaderSize);
  Put32(bmp + 14, 40);
  Put32(bmp + 18, kWidth);
  Put32(bmp + 22, kHeight);
  Put16(bmp + 26, 1);
  Put16(bmp + 28, 24);
}

}  // namespace

void WriteBmp(const uint8_t* rgb, uint8_t* bmp) {
  WriteHeader(bmp);
  for (int k = 0; k < kHeight; ++k) {
    const uint8_t* from = rgb + static_cast<std::size_t>(kHeight - 1 - k) * kWidth * 3;
    uint8_t* to = bmp + kBmpHeaderSize + static_cast<std::size_t>(k) * kBmpRowStride;
    for (int x = 0; x < kWidth; ++x) {
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
    to[kWidth * 3] = 0;
    to[kWidth * 3 + 1] = 0;
  }
}

}  // namespace wlt
}  // namespace krdx
