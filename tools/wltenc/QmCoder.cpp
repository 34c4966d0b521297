/*
 * Codes binary decisions by narrowing an interval, and decodes them by repeating the same steps.
 * SymbolModel turns a symbol into a path of decisions, each with its own adaptive context;
 * QmEncoder keeps the interval's base in c_ and its width in a_, and moves finished bytes to raw_.
 * Finish closes the stream and MakeSegment frames it for QmDecoder::Init. Both sides must start
 * from equal contexts and make the same sequence of calls, because each decision can change the
 * state used for the next.
 */
#include "QmCoder.h"

namespace krdx::wltenc {

// Columns are qe, nextLps, nextMps and switchMps, and the two next columns are row indices, so
// rows cannot be moved. State 1, for example, goes to 14 after a less probable symbol and to 2
// after a more probable one.
const QmState kQmStates[kQmStateCount] = {
    {0x5a1d, 1, 1, 1},     {0x2586, 14, 2, 0},    {0x1114, 16, 3, 0},    {0x080b, 18, 4, 0},
    {0x03d8, 20, 5, 0},    {0x01da, 23, 6, 0},    {0x00e5, 25, 7, 0},    {0x006f, 28, 8, 0},
    {0x0036, 30, 9, 0},    {0x001a, 33, 10, 0},   {0x000d, 35, 11, 0},   {0x0006, 9, 12, 0},
    {0x0003, 10, 13, 0},   {0x0001, 12, 13, 0},   {0x5a7f, 15, 15, 1},   {0x3f25, 36, 16, 0},
    {0x2cf2, 38, 17, 0},   {0x207c, 39, 18, 0},   {0x17b9, 40, 19, 0},   {0x1182, 42, 20, 0},
    {0x0cef, 43, 21, 0},   {0x09a1, 45, 22, 0},   {0x072f, 46, 23, 0},   {0x055c, 48, 24, 0},
    {0x0406, 49, 25, 0},   {0x0303, 51, 26, 0},   {0x0240, 52, 27, 0},   {0x01b1, 54, 28, 0},
    {0x0144, 56, 29, 0},   {0x00f5, 57, 30, 0},   {0x00b7, 59, 31, 0},   {0x008a, 60, 32, 0},
    {0x0068, 62, 33, 0},   {0x004e, 63, 34, 0},   {0x003b, 32, 35, 0},   {0x002c, 33, 9, 0},
    {0x5ae1, 37, 37, 1},   {0x484c, 64, 38, 0},   {0x3a0d, 65, 39, 0},   {0x2ef1, 67, 40, 0},
    {0x261f, 68, 41, 0},   {0x1f33, 69, 42, 0},   {0x19a8, 70, 43, 0},   {0x1518, 72, 44, 0},
    {0x1177, 73, 45, 0},   {0x0e74, 74, 46, 0},   {0x0bfb, 75, 47, 0},   {0x09f8, 77, 48, 0},
    {0x0861, 78, 49, 0},   {0x0706, 79, 50, 0},   {0x05cd, 48, 51, 0},   {0x04de, 50, 52, 0},
    {0x040f, 50, 53, 0},   {0x0363, 51, 54, 0},   {0x02d4, 52, 55, 0},   {0x025c, 53, 56, 0},
    {0x01f8, 54, 57, 0},   {0x01a4, 55, 58, 0},   {0x0160, 56, 59, 0},   {0x0125, 57, 60, 0},
    {0x00f6, 58, 61, 0},   {0x00cb, 59, 62, 0},   {0x00ab, 61, 63, 0},   {0x008f, 61, 32, 0},
    {0x5b12, 65, 65, 1},   {0x4d04, 80, 66, 0},   {0x412c, 81, 67, 0},   {0x37d8, 82, 68, 0},
    {0x2fe8, 83, 69, 0},   {0x293c, 84, 70, 0},   {0x2379, 86, 71, 0},   {0x1edf, 87, 72, 0},
    {0x1aa9, 87, 73, 0},   {0x174e, 72, 74, 0},   {0x1424, 72, 75, 0},   {0x119c, 74, 76, 0},
    {0x0f6b, 74, 77, 0},   {0x0d51, 75, 78, 0},   {0x0bb6, 77, 79, 0},   {0x0a40, 77, 48, 0},
    {0x5832, 80, 81, 1},   {0x4d1c, 88, 82, 0},   {0x438e, 89, 83, 0},   {0x3bdd, 90, 84, 0},
    {0x34ee, 91, 85, 0},   {0x2eae, 92, 86, 0},   {0x299a, 93, 87, 0},   {0x2516, 86, 71, 0},
    {0x5570, 88, 89, 1},   {0x4ca9, 95, 90, 0},   {0x44d9, 96, 91, 0},   {0x3e22, 97, 92, 0},
    {0x3824, 99, 93, 0},   {0x32b4, 99, 94, 0},   {0x2e17, 93, 86, 0},   {0x56a8, 95, 96, 1},
    {0x4f46, 101, 97, 0},  {0x47e5, 102, 98, 0},  {0x41cf, 103, 99, 0},  {0x3c3d, 104, 100, 0},
    {0x375e, 99, 93, 0},   {0x5231, 105, 102, 0}, {0x4c0f, 106, 103, 0}, {0x4639, 107, 104, 0},
    {0x415e, 103, 99, 0},  {0x5627, 105, 106, 1}, {0x50e7, 108, 107, 0}, {0x4b85, 109, 103, 0},
    {0x5597, 110, 109, 0}, {0x504f, 111, 107, 0}, {0x5a10, 110, 111, 1}, {0x5522, 112, 109, 0},
    {0x59eb, 112, 111, 1},
};

SymbolModel::SymbolModel(int symbols)
    : symbols_(symbols), nodes_(symbols), children_(symbols), paths_(symbols) {
  std::vector<std::pair<int, int>> path;
  Build(0, 0, symbols, path);
}

// Returns the child reference for a part of count symbols starting at first, whose node (if
// it needs one) has index node.
int SymbolModel::Build(int node, int first, int count, std::vector<std::pair<int, int>>& path) {
  if (count == 1) {
    paths_[first] = path;
    return -1 - first;
  }
  // A left part of n symbols uses n - 1 nodes from node + 1 on, so the right part starts at node +
  // left. With 4 symbols, root 0 has children 1 and 2; with 3, its children are node 1 and the
  // leaf of symbol 2, stored as -3.
  const int left = count - count / 2;
  path.emplace_back(node, 0);
  children_[node][0] = Build(node + 1, first, left, path);
  path.back().second = 1;
  children_[node][1] = Build(node + left, first + left, count / 2, path);
  path.pop_back();
  return node;
}

// The first byte leaves after 11 shifts, the later ones after 8 each, as ByteOut takes its byte
// from bit 19 upwards.
QmEncoder::QmEncoder() : a_(0x10000), c_(0), ct_(11) {}

// The more probable symbol normally gets the lower part of width a_ - qe and the other the upper
// part of width qe. From a fresh start a_ falls to 0xA5E3 and the first probable symbol returns at
// once; the second leaves 0x4BC6, less than qe 0x5A1D, so the parts are exchanged. The state
// adapts only when the interval is renormalised.
void QmEncoder::Encode(QmContext& cx, int decision) {
  const QmState& st = kQmStates[cx.state];
  const uint64_t qe = st.qe;
  a_ -= qe;
  if (decision == cx.mps) {
    if (a_ >= 0x8000) return;
    if (a_ < qe) {  // conditional exchange: the MPS takes the upper part
      c_ += a_;
      a_ = qe;
    }
    cx.state = st.nextMps;
  } else {
    if (a_ >= qe) {
      c_ += a_;
      a_ = qe;
    }
    if (st.switchMps) cx.mps = static_cast<uint8_t>(1 - cx.mps);
    cx.state = st.nextLps;
  }
  Renormalise();
}

void QmEncoder::EncodeSymbol(SymbolModel& model, int symbol) {
  for (const auto& [node, decision] : model.Path(symbol)) Encode(model.Node(node), decision);
}

void QmEncoder::EncodeBits(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) Encode(bitModel_, static_cast<int>((value >> i) & 1));
}

void QmEncoder::Renormalise() {
  do {
    a_ <<= 1;
    c_ <<= 1;
    if (--ct_ == 0) {
      ByteOut();
      ct_ = 8;
    }
  } while (a_ < 0x8000);
}

// Carries are resolved on the bytes already out, so stuffing is left to Finish.
void QmEncoder::ByteOut() {
  uint64_t t = c_ >> 19;
  // A value above 0xFF carries into bytes already stored: 0x12 0xFF becomes 0x13 0x00, and only
  // then is the new byte appended.
  if (t > 0xFF) {
    size_t i = raw_.size();
    while (i > 0 && raw_[i - 1] == 0xFF) raw_[--i] = 0;
    if (i > 0) ++raw_[i - 1];
    t &= 0xFF;
  }
  raw_.push_back(static_cast<uint8_t>(t));
  c_ &= 0x7FFFF;
}

std::vector<uint8_t> QmEncoder::Finish() {
  // The flush runs once, so a repeated call returns the same bytes; nothing may be encoded after
  // it.
  if (!finished_) {
    // Clear_final_bits: the value with the most trailing zeros inside the final interval.
    uint64_t t = (c_ + a_ - 1) & ~uint64_t{0xFFFF};
    if (t < c_) t += 0x8000;
    // Shifting by the count still outstanding lines the last bits up with the position ByteOut
    // reads.
    c_ = t << ct_;
    ByteOut();
    c_ <<= 8;
    ByteOut();
    finished_ = true;
  }
  std::vector<uint8_t> out;
  out.reserve(raw_.size() + raw_.size() / 64 + 2);
  for (uint8_t b : raw_) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0x00);
  }
  while (out.size() >= 2 && out.back() == 0 && out[out.size() - 2] != 0xFF) out.pop_back();
  // With nothing encoded the flush yields two zero bytes; the loop drops one and this line the
  // other.
  if (out.size() == 1 && out[0] == 0) out.clear();
  return out;
}

std::vector<uint8_t> MakeSegment(const std::vector<uint8_t>& coded, size_t length) {
  std::vector<uint8_t> seg(length, 0);
  if (length == 0) return seg;
  seg[0] = kSegmentMarker;
  // For length 10 at most 8 coded bytes go to positions 1 to 8, and position 9 stays zero.
  for (size_t i = 0; i < coded.size() && i + 2 < length; ++i) seg[i + 1] = coded[i];
  return seg;
}

bool QmDecoder::Init(const uint8_t* segment, int64_t length) {
  data_ = segment;
  limit_ = length;
  readPos_ = 0;
  // The marker counts as consumed from the start, even when the segment is empty.
  consumed_ = 1;
  const uint8_t marker = length > 0 ? data_[readPos_++] : 0;
  if (marker != kSegmentMarker) return false;
  a_ = 0x10000;
  c_ = 0;
  // Two bytes are loaded up front, ending in bits 24 to 31 and 16 to 23; Decode compares these
  // upper 16 bits with the interval.
  ByteIn();
  c_ <<= 8;
  ByteIn();
  c_ <<= 8;
  ct_ = 0;
  bitModel_ = QmContext{};
  return true;
}

uint8_t QmDecoder::Take() {
  ++consumed_;
  // The count rises before the test, so with a limit of 10 the last byte read is number 8. Past
  // that point zeros are supplied and the count goes on growing, which shows how far decoding
  // overran.
  return consumed_ < limit_ ? data_[readPos_++] : 0;
}

void QmDecoder::ByteIn() {
  const uint8_t b = Take();
  if (b == 0xFF) {
    // A stuffed zero is swallowed here; 0xFF before any other byte adds nothing to c_, yet both
    // bytes count as consumed.
    if (Take() == 0) c_ += 0xFF00;
  } else {
    c_ += static_cast<uint64_t>(b) << 8;
  }
}

void QmDecoder::Renormalise() {
  do {
    if (ct_ == 0) {
      ByteIn();
      ct_ = 8;
    }
    a_ <<= 1;
    c_ = (c_ << 1) & 0xFFFFFFFFu;
    --ct_;
  } while (a_ < 0x8000);
}

// Mirrors Encode: a code value below a_ lies in the lower part, which belongs to the more probable
// symbol unless a_ is smaller than qe. State changes must match the encoder's exactly, or every
// later decision may differ.
int QmDecoder::Decode(QmContext& cx) {
  const QmState& st = kQmStates[cx.state];
  const uint64_t qe = st.qe;
  a_ -= qe;
  const uint64_t cx16 = c_ >> 16;
  int decision;
  bool mpsPath;
  if (cx16 < a_) {
    if (a_ >= 0x8000) return cx.mps;
    mpsPath = a_ >= qe;
  } else {
    mpsPath = a_ < qe;
    // Removes the lower part from the code value and keeps the 16 bits not yet compared.
    c_ = ((cx16 - a_) << 16) | (c_ & 0xFFFF);
    a_ = qe;
  }
  if (mpsPath) {
    decision = cx.mps;
    cx.state = st.nextMps;
  } else {
    decision = 1 - cx.mps;
    if (st.switchMps) cx.mps = static_cast<uint8_t>(1 - cx.mps);
    cx.state = st.nextLps;
  }
  Renormalise();
  return decision;
}

int QmDecoder::DecodeSymbol(SymbolModel& model) {
  int node = 0;
  for (;;) {
    const int child = model.Child(node, Decode(model.Node(node)));
    // Negative children are leaves: -3 gives symbol 2.
    if (child < 0) return -1 - child;
    node = child;
  }
}

uint32_t QmDecoder::DecodeBits(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(Decode(bitModel_));
  return v;
}

}  // namespace krdx::wltenc
