// Adaptive binary arithmetic decoder (the QM decoder of ITU-T T.81 Annex D) with the
// photo format's segment framing: a leading marker byte, FF 00 stuffing, and zero bytes
// once the segment's bytes are used up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "photo/QmStates.h"
#include "photo/WltFormat.h"
#include "photo/SymbolModel.h"

namespace krdx {
namespace wlt {

// The buffer every segment is copied into before it is decoded, with the shared read
// position of the decoder object.
struct StagingBuffer {
  const uint8_t* bytes = nullptr;
  std::size_t size = 0;
  uint32_t readPosition = 0;

  // The next byte, or 0 past the buffer's end (the position still advances).
  uint8_t Take() {
    const uint32_t at = readPosition++;
    return at < size ? bytes[at] : 0;
  }
};

class QmDecoder {
 public:
  QmDecoder(const QmState* table, StagingBuffer* data) : table_(table), data_(data) {}

  // Reads the marker; false (decoder unusable) when it is not 'o'.
  bool Init(int64_t segmentLength);
  // Inline: one call per coded symbol, and most decisions take the short MPS path.
  int DecodeSymbol(SymbolModel& model) {
    int node = 0;
    for (;;) {
      SymbolModel::Node& n = model.At(node);
      const SymbolModel::Child child = n.child[Decide(n)];
      if (child.leaf) return child.value;
      node = child.value;
    }
  }
  // n (1..31) bits, most significant first, all through the one bit model.
  uint32_t ReadBits(int n);

  int64_t Consumed() const { return consumed_; }
  int64_t Limit() const { return limit_; }

  // Registers, visible for tests.
  uint32_t A() const { return a_; }
  uint32_t C() const { return c_; }

 private:
  int Decide(SymbolModel::Node& node) {
    const uint32_t qe = static_cast<uint32_t>(node.qe);
    a_ -= qe;
    if ((c_ >> 16) < a_ && a_ >= 0x8000) return node.mps;  // MPS, no renormalisation
    return DecideAndRenormalise(node, qe);
  }
  int DecideAndRenormalise(SymbolModel::Node& node, uint32_t qe);
  void ByteIn();
  uint8_t NextSegmentByte();
  void Renormalise();

  const QmState* table_;
  StagingBuffer* data_;
  uint32_t a_ = 0;
  uint32_t c_ = 0;
  int ct_ = 0;
  uint8_t b_ = 0;
  int64_t consumed_ = 0;
  int64_t limit_ = 0;
  SymbolModel bitModel_{2};
};

}  // namespace wlt
}  // namespace krdx
