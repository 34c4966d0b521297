#include "photo/QmDecoder.h"

namespace krdx {
namespace wlt {

bool QmDecoder::Init(int64_t segmentLength) {
  limit_ = segmentLength;
  consumed_ = 1;
  if (data_->Take() != kSegmentMarker) return false;
  a_ = 0x10000;
  c_ = 0;
  ByteIn();
  c_ <<= 8;
  ByteIn();
  c_ <<= 8;
  ct_ = 0;
  bitModel_ = SymbolModel(2);
  return true;
}

// The segment's last byte is never taken: once consumed reaches the limit, zeros.
uint8_t QmDecoder::NextSegmentByte() {
  ++consumed_;
  return consumed_ < limit_ ? data_->Take() : 0;
}

void QmDecoder::ByteIn() {
  b_ = NextSegmentByte();
  if (b_ != 0xFF) {
    c_ += static_cast<uint32_t>(b_) << 8;
    return;
  }
  // FF 00 is a stuffed FF; FF with anything else contributes no bits.
  if (NextSegmentByte() == 0) c_ += 0xFF00;
}

// RENORM_D shifts one bit at a time and takes a byte whenever CT runs out; shifting as
// many bits at once as CT and A's leading zeros allow gives the same registers.
void QmDecoder::Renormalise() {
  int shift = __builtin_clz(a_) - 16;  // bits until A is at least 0x8000 (A < 0x10000)
  do {
    if (ct_ == 0) {
      ByteIn();
      ct_ = 8;
    }
    const int step = shift < ct_ ? shift : ct_;
    a_ <<= step;
    c_ <<= step;
    ct_ -= step;
    shift -= step;
  } while (shift > 0);
}

// The rest of a decision once A has been reduced by Qe and the short MPS path is ruled out.
int QmDecoder::DecideAndRenormalise(SymbolModel::Node& node, uint32_t qe) {
  const QmState& state = table_[node.state];
  const uint32_t cx = c_ >> 16;
  bool lps;
  if (cx < a_) {
    lps = a_ < qe;  // conditional exchange: the MPS sub-interval became the smaller one
  } else {
    lps = a_ >= qe;
    c_ = (c_ & 0xFFFF) | ((cx - a_) << 16);
    a_ = qe;
  }
  int decision;
  if (lps) {
    decision = 1 - node.mps;
    if (state.exchange == 1) node.mps = static_cast<uint8_t>(1 - node.mps);
    node.state = state.nextLps;
  } else {
    decision = node.mps;
    node.state = state.nextMps;
  }
  node.qe = table_[node.state].qe;
  Renormalise();
  return decision;
}

uint32_t QmDecoder::ReadBits(int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 1) | static_cast<uint32_t>(DecodeSymbol(bitModel_));
  return value;
}

}  // namespace wlt
}  // namespace krdx
