// Adaptive binary arithmetic decoder (the QM decoder of ITU-T T.81 Annex D) with the
// photo format's segment framing: a leading marker byte, FF 00 stuffing, and zero bytes
// once the segment's bytes are used up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "photo/QmStates.h"
#include "photo/WltFormat.h"
#include "photo/SymbolModel.h"

#if defined(__GNUC__) || defined(__clang__)
#define KRDX_QM_INLINE inline __attribute__((always_inline))
#define KRDX_QM_LIKELY(condition) __builtin_expect(!!(condition), 1)
#elif defined(_MSC_VER)
#define KRDX_QM_INLINE __forceinline
#define KRDX_QM_LIKELY(condition) (condition)
#else
#define KRDX_QM_INLINE inline
#define KRDX_QM_LIKELY(condition) (condition)
#endif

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

// The registers of one segment's decoder and their arithmetic, apart from QmDecoder and
// wholly inline: a hot loop takes a copy into a local, so that A, C and CT live in
// machine registers instead of being reloaded after every store to a byte plane.
// A is held shifted up to C's upper half (A x 2^16, modulo 2^32): "A at least 0x8000"
// is then the top bit and "Cx < A" a plain comparison with C. The initial 0x10000
// wraps to 0, which the first decision's subtraction turns into the right value.
// A node is anything with a member mps and the methods ScaledQe() and
// Adapt(lps, table), which moves it to its next probability state (SymbolModel::Node
// and the bit-plane decoder's own contexts).
// Source, the register set deriving from this, supplies the byte feed,
// NextSegmentByte(), and AdaptTable(), the table handed to Adapt.
template <typename Source>
struct QmArithmetic {
  uint32_t a = 0;  // A x 2^16
  uint32_t c = 0;
  int32_t ct = 0;
  int64_t consumed = 0;  // segment bytes accounted for, the marker included

  uint32_t IntervalA() const { return a == 0 ? 0x10000u : a >> 16; }

  // One decision. The short path is the MPS without renormalisation: A stays at least
  // 0x8000 and C's upper half below it. It is laid out as the straight line, the rest
  // out of it.
  template <typename Node>
  KRDX_QM_INLINE int Decide(Node& node) {
    bool ignored = false;
    return Decide(node, ignored);
  }

  // The same, setting mayHaveTaken when the decision left the short path (only then can
  // it have taken segment bytes), so that a budget check can follow only those.
  template <typename Node>
  KRDX_QM_INLINE int Decide(Node& node, bool& mayHaveTaken) {
    const uint32_t qe = node.ScaledQe();
    a -= qe;
    if (KRDX_QM_LIKELY(static_cast<int32_t>(a) < 0 && c < a)) return node.mps;
    mayHaveTaken = true;
    return DecideAndRenormalise(node, qe);
  }

  template <typename Node>
  KRDX_QM_INLINE int DecideAndRenormalise(Node& node, uint32_t qe) {
    bool lps;
    if (c < a) {
      lps = a < qe;  // conditional exchange: the MPS sub-interval became the smaller one
    } else {
      lps = a >= qe;
      c -= a;  // C's upper half becomes Cx - A, its lower half stays
      a = qe;
    }
    const int decision = node.mps ^ (lps ? 1 : 0);
    node.Adapt(lps, static_cast<Source*>(this)->AdaptTable());
    Renormalise();
    return decision;
  }

  // RENORM_D shifts one bit at a time and takes a byte whenever CT runs out; shifting as
  // many bits at once as CT and A's leading zeros allow gives the same registers.
  KRDX_QM_INLINE void Renormalise() {
    int shift = __builtin_clz(a);  // bits until A is at least 0x8000 (A is never 0 here)
    while (shift > ct) {
      a <<= ct;
      c <<= ct;
      shift -= ct;
      ByteIn();
      ct = 8;
    }
    a <<= shift;
    c <<= shift;
    ct -= shift;
  }

  void ByteIn() {
    Source& source = *static_cast<Source*>(this);
    const uint32_t byte = source.NextSegmentByte();
    if (byte != 0xFF) {
      c += byte << 8;
      return;
    }
    // FF 00 is a stuffed FF; FF with anything else contributes no bits.
    if (source.NextSegmentByte() == 0) c += 0xFF00;
  }
};

// The registers with the decoder object's own byte feed, the staging buffer.
struct QmRegisters : QmArithmetic<QmRegisters> {
  int64_t limit = 0;
  StagingBuffer* data = nullptr;
  const QmState* table = nullptr;

  const QmState* AdaptTable() const { return table; }
  // The segment's last byte is never taken: once consumed reaches the limit, zeros.
  uint32_t NextSegmentByte() {
    ++consumed;
    return consumed < limit ? data->Take() : 0u;
  }
};

class QmDecoder {
 public:
  QmDecoder(const QmState* table, StagingBuffer* data) {
    regs_.table = table;
    regs_.data = data;
  }

  // Reads the marker; false (decoder unusable) when it is not 'o'.
  bool Init(int64_t segmentLength);
  // Inline: one call per coded symbol, and most decisions take the short MPS path.
  int DecodeSymbol(SymbolModel& model) {
    int node = 0;
    for (;;) {
      SymbolModel::Node& n = model.At(node);
      const SymbolModel::Child child = n.child[regs_.Decide(n)];
      if (child.leaf) return child.value;
      node = child.value;
    }
  }
  // n (1..31) bits, most significant first, all through the one bit model.
  uint32_t ReadBits(int n);

  int64_t Consumed() const { return regs_.consumed; }
  int64_t Limit() const { return regs_.limit; }

  // Registers, visible for tests.
  uint32_t A() const { return regs_.IntervalA(); }
  uint32_t C() const { return regs_.c; }

  // For a caller's own decoding loop: take the registers, decode with them, and hand
  // them back if the decoder is used afterwards.
  QmRegisters Registers() const { return regs_; }
  void SetRegisters(const QmRegisters& regs) { regs_ = regs; }

 private:
  QmRegisters regs_;
  SymbolModel bitModel_{2};
};

}  // namespace wlt
}  // namespace krdx
