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

constexpr int kLineBytes = kWidth * 3;

// Byte p of a BMP row is byte p + 2 (blue), p (green) or p - 2 (red) of the picture row:
// one mask per source, so that the swap is three loads and a blend per byte, a loop the
// compiler vectorises.
struct SwapMasks {
  uint8_t ahead[kLineBytes];
  uint8_t here[kLineBytes];
  uint8_t behind[kLineBytes];
};

constexpr SwapMasks MakeSwapMasks() {
  SwapMasks m{};
  for (int p = 0; p < kLineBytes; ++p) {
    m.ahead[p] = p % 3 == 0 ? 0xFF : 0;
    m.here[p] = p % 3 == 1 ? 0xFF : 0;
    m.behind[p] = p % 3 == 2 ? 0xFF : 0;
  }
  return m;
}
constexpr SwapMasks kSwap = MakeSwapMasks();

void SwapRow(const uint8_t* __restrict from, uint8_t* __restrict to) {
  // The first and the last pixel by hand: the loop's neighbours stay inside the row.
  to[0] = from[2];
  to[1] = from[1];
  to[2] = from[0];
  for (int p = 3; p < kLineBytes - 3; ++p) {
    to[p] = static_cast<uint8_t>((from[p + 2] & kSwap.ahead[p]) | (from[p] & kSwap.here[p]) |
                                 (from[p - 2] & kSwap.behind[p]));
  }
  to[kLineBytes - 3] = from[kLineBytes - 1];
  to[kLineBytes - 2] = from[kLineBytes - 2];
  to[kLineBytes - 1] = from[kLineBytes - 3];
}

}  // namespace

void WriteBmpHeader(uint8_t* bmp) {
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

void WriteBmp(const uint8_t* rgb, uint8_t* bmp) {
  WriteBmpHeader(bmp);
  for (int k = 0; k < kHeight; ++k) {
    const uint8_t* from = rgb + static_cast<std::size_t>(kHeight - 1 - k) * kLineBytes;
    uint8_t* to = bmp + kBmpHeaderSize + static_cast<std::size_t>(k) * kBmpRowStride;
    SwapRow(from, to);
    to[kLineBytes] = 0;
    to[kLineBytes + 1] = 0;
  }
}

}  // namespace wlt
}  // namespace krdx
