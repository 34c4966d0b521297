// Adaptive binary arithmetic coding (the QM coder of ITU-T T.81 Annex D) as the WLT photo
// uses it: segments open with the marker "o", 0xFF bytes are followed by a stuffed 0x00, and
// multi-symbol values are coded as binary trees of adaptive decisions.
//
// The decoder here is the encoder's own model of what a photo reader does with a segment: the
// rate control replays each segment through it to see exactly where the reader stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace krdx::wltenc {

struct QmState {
  uint16_t qe;
  uint8_t nextLps;
  uint8_t nextMps;
  uint8_t switchMps;
};

// T.81 Table D.3.
constexpr int kQmStateCount = 113;
extern const QmState kQmStates[kQmStateCount];

constexpr uint8_t kSegmentMarker = 0x6F;  // "o", the first byte of every coded segment

// One adaptive decision: probability state and more probable symbol.
struct QmContext {
  uint8_t state = 0;
  uint8_t mps = 0;
};

// A model for an alphabet of n symbols: a binary tree of n - 1 decision nodes, split in halves
// with the left half taking the extra symbol, decision 0 leading left.
class SymbolModel {
 public:
  explicit SymbolModel(int symbols);

  int Symbols() const { return symbols_; }
  QmContext& Node(int i) { return nodes_[i]; }
  // The (node, decision) pairs from the root down to the symbol's leaf.
  const std::vector<std::pair<int, int>>& Path(int symbol) const { return paths_[symbol]; }
  // Child reached from a node by a decision: a node index, or -1 - symbol for a leaf.
  int Child(int node, int decision) const { return children_[node][decision]; }

 private:
  int Build(int node, int first, int count, std::vector<std::pair<int, int>>& path);

  int symbols_;
  std::vector<QmContext> nodes_;
  std::vector<std::array<int, 2>> children_;
  std::vector<std::vector<std::pair<int, int>>> paths_;
};

class QmEncoder {
 public:
  QmEncoder();

  void Encode(QmContext& cx, int decision);
  void EncodeSymbol(SymbolModel& model, int symbol);
  // n bits, most significant first, all on one adaptive node (the segment's bit model).
  void EncodeBits(uint32_t value, int n);

  // Bytes of coded data produced so far (before stuffing), a cheap progress measure.
  size_t BytesSoFar() const { return raw_.size(); }

  // Flushes (T.81 FLUSH) and returns the coded bytes with 0xFF 0x00 stuffing, trailing zero
  // bytes dropped since a reader supplies zeros past a segment's data. No marker.
  std::vector<uint8_t> Finish();

 private:
  void Renormalise();
  void ByteOut();

  uint64_t a_;
  uint64_t c_;
  int ct_;
  std::vector<uint8_t> raw_;
  QmContext bitModel_;
  bool finished_ = false;
};

// Builds a segment of exactly `length` bytes: marker, coded bytes, zero fill. Bytes of `coded`
// that do not fit are cut; the last byte of a segment is never read, so it is always zero.
std::vector<uint8_t> MakeSegment(const std::vector<uint8_t>& coded, size_t length);

// A photo reader's arithmetic decoder over one segment of `length` bytes, byte for byte as the
// reader takes them: bytes 1 to length - 2 are data, zeros are supplied after them, and
// `Consumed` counts every byte accounted for, the marker and stuffed bytes included.
class QmDecoder {
 public:
  // False when the first byte is not the marker.
  bool Init(const uint8_t* segment, int64_t length);
  int Decode(QmContext& cx);
  int DecodeSymbol(SymbolModel& model);
  uint32_t DecodeBits(int n);
  int64_t Consumed() const { return consumed_; }

 private:
  uint8_t Take();
  void ByteIn();
  void Renormalise();

  const uint8_t* data_ = nullptr;
  int64_t limit_ = 0;
  int64_t consumed_ = 0;
  int64_t readPos_ = 0;
  uint64_t a_ = 0;
  uint64_t c_ = 0;
  int ct_ = 0;
  QmContext bitModel_;
};

}  // namespace krdx::wltenc
