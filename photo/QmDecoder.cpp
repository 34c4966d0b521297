/*
 * Starts a segment's arithmetic decoder and reads plain bit fields through one adaptive model.
 */
#include "photo/QmDecoder.h"

namespace krdx {
namespace wlt {

bool QmDecoder::Init(int64_t segmentLength) {
  regs_.limit = segmentLength;
  regs_.consumed = 1;
  if (regs_.data->Take() != kSegmentMarker) return false;
  regs_.a = 0;  // 0x10000, see QmRegisters
  regs_.c = 0;
  // ByteIn adds at bits 8 to 15, so bytes 12 34 (hex) end as c = 0x12340000.
  regs_.ByteIn();
  regs_.c <<= 8;
  regs_.ByteIn();
  regs_.c <<= 8;
  regs_.ct = 0;
  bitModel_ = SymbolModel(2);
  return true;
}

uint32_t QmDecoder::ReadBits(int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 1) | static_cast<uint32_t>(DecodeSymbol(bitModel_));
  return value;
}

}  // namespace wlt
}  // namespace krdx
