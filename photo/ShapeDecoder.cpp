#include "photo/ShapeDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "photo/LowestSetBit.h"

namespace krdx {
namespace wlt {

namespace {

constexpr int kPictureCells = kWidth * kHeight;

struct ShapeHeader {
  FinishingData finishing;
  std::vector<Contour> contours;
  int64_t regionCount = 0;
};

// The shape's models as their decision nodes, fresh ones in the state SymbolModel gives
// them. A symbol model's tree (SymbolModel's layout) is, for 2 symbols, its one node, and
// for 8 a full tree of three decisions: node 0, then node 1 + 3 b0, then node
// 2 + 3 b0 + b1, leaves in symbol order; a symbol is the decisions' bits, taken without
// walking the children.
using ModelNode = SymbolModel::Node;
constexpr int kDirectionNodes = 7;

struct DirectionModel {
  ModelNode nodes[kDirectionNodes];
};

KRDX_QM_INLINE int DirectionSymbol(QmRegisters& q, DirectionModel& model) {
  const int b0 = q.Decide(model.nodes[0]);
  const int middle = 1 + 3 * b0;
  const int b1 = q.Decide(model.nodes[middle]);
  const int b2 = q.Decide(model.nodes[middle + 1 + b1]);
  return 4 * b0 + 2 * b1 + b2;
}

// The shape's bit fields and symbols, decoded with a copy of the decoder's registers
// after its Init: nothing else reads the segment, so the decoder object itself is not
// needed again. The bit fields go through a 2-symbol model of their own, as fresh as the
// decoder's after Init. Past the segment's data the decoding goes on with zeros; the
// contour limits bound how long that can last.
struct ShapeReader {
  QmRegisters q;
  ModelNode bitModel;
  DirectionModel directions;

  explicit ShapeReader(const QmDecoder& decoder) : q(decoder.Registers()) {}
  uint32_t Bits(int n) {
    QmRegisters r = q;  // in locals for the loop
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 1 | static_cast<uint32_t>(r.Decide(bitModel));
    q = r;
    return value;
  }
};

void ReadFinishing(ShapeReader& in, FinishingData& out) {
  out.referenceFlag = in.Bits(1);
  if (out.referenceFlag == 0) {
    for (uint8_t& channel : out.background) channel = static_cast<uint8_t>(in.Bits(8));
    return;
  }
  for (ReferencePoint& point : out.points) {
    point.x = in.Bits(9);
    point.y = in.Bits(9);
    for (uint8_t& channel : point.colour) channel = static_cast<uint8_t>(in.Bits(8));
  }
}

// A walk along a contour's chain from its start, keeping the box of the points passed.
class BoxWalk {
 public:
  explicit BoxWalk(const Contour& contour)
      : x_(contour.startX), y_(contour.startY), xMin_(x_), xMax_(x_), yMin_(y_), yMax_(y_) {}
  void Step(int direction) {
    x_ += kDirectionDx[direction];
    y_ += kDirectionDy[direction];
    xMin_ = std::min(xMin_, x_);
    xMax_ = std::max(xMax_, x_);
    yMin_ = std::min(yMin_, y_);
    yMax_ = std::max(yMax_, y_);
  }
  void StoreInto(Contour& contour) const {
    contour.xMin = xMin_;
    contour.xMax = xMax_;
    contour.yMin = yMin_;
    contour.yMax = yMax_;
  }

 private:
  int x_, y_, xMin_, xMax_, yMin_, yMax_;
};

// One contour's chain, and its bounding box found on the way; false when the shape
// must be refused. The registers live in locals for the chain's loop.
bool ReadContour(ShapeReader& in, Contour& contour) {
  contour.links = static_cast<int>(in.Bits(16));
  contour.startX = static_cast<int>(in.Bits(12));
  contour.startY = static_cast<int>(in.Bits(12));
  QmRegisters q = in.q;
  int direction = DirectionSymbol(q, in.directions);  // read even for a contour of no links
  if (contour.links > kMaxLinks) return false;
  contour.directions.resize(static_cast<std::size_t>(contour.links));
  uint8_t* out = contour.directions.data();
  BoxWalk box(contour);
  for (int i = 0; i < contour.links; ++i) {
    // direction + change lies in -4..10: the wrap into 0..7 is the low three bits.
    if (i > 0) direction = (direction + kTurnChange[DirectionSymbol(q, in.directions)]) & 7;
    out[i] = static_cast<uint8_t>(direction);
    box.Step(direction);
  }
  in.q = q;
  box.StoreInto(contour);
  return true;
}

bool ReadShapeHeader(ShapeReader& in, ShapeHeader& header) {
  ReadFinishing(in, header.finishing);
  const int count = static_cast<int>(in.Bits(8));
  if (count > kMaxContours) return false;
  header.contours.resize(static_cast<std::size_t>(count));
  for (Contour& contour : header.contours) {
    if (!ReadContour(in, contour)) return false;
  }
  if (count == 0) return true;
  header.contours[0].region = static_cast<int32_t>(in.Bits(1));
  header.regionCount = 1;
  if (header.contours[0].region == 1) {
    header.regionCount = 2;
    header.contours[0].region = static_cast<int32_t>(in.Bits(1));
  }
  return true;
}

// Reads the shape segment; false when there is no usable shape.
bool ReadShapeSegment(DecodeContext& ctx, ShapeHeader& header) {
  const int32_t length = ReadStreamInt32(ctx);
  int64_t limit = length;
  if (length > 0) {
    limit = std::min<int64_t>(length, kMaxShapeSegment);
    StageSegment(ctx, limit);
  }
  // A segment of length 0 or less takes its marker from the (still empty) staging buffer.
  ctx.stagingReader.readPosition = 0;
  QmDecoder decoder(ctx.table, &ctx.stagingReader);
  if (!decoder.Init(limit)) return false;
  ShapeReader in(decoder);
  return ReadShapeHeader(in, header);
}

void FindBox(Contour& contour) {
  BoxWalk box(contour);
  for (uint8_t d : contour.directions) box.Step(d);
  box.StoreInto(contour);
}

// A contour's filled bitmap as bits: bit r * width + c is column c of row r of its box.
// The box lies inside the picture, so it has at most kPictureCells bits; the spare words
// let a 64-bit read start at any bit. Inverting a row is then an XOR of a few words.
constexpr int kBitWords = (kPictureCells + 63) / 64 + 2;
struct FilledBits {
  uint64_t words[kBitWords];
};

// Inverts bits first..last (both included).
inline void FlipBits(uint64_t* words, int first, int last) {
  const int firstWord = first >> 6;
  const int lastWord = last >> 6;
  const uint64_t head = ~uint64_t{0} << (first & 63);
  const uint64_t tail = ~uint64_t{0} >> (63 - (last & 63));
  if (firstWord == lastWord) {
    words[firstWord] ^= head & tail;
    return;
  }
  words[firstWord] ^= head;
  for (int w = firstWord + 1; w < lastWord; ++w) words[w] = ~words[w];
  words[lastWord] ^= tail;
}

inline void SetBit(uint64_t* words, int at) { words[at >> 6] |= uint64_t{1} << (at & 63); }

// The 64 bits from bit `at` on.
inline uint64_t Read64(const uint64_t* words, int at) {
  const int w = at >> 6;
  const int shift = static_cast<int>(at & 63);
  return shift == 0 ? words[w] : (words[w] >> shift | words[w + 1] << (64 - shift));
}

// The filled bitmap as bits in the box the contour holds; false (and no bits) when the
// box leaves the picture. Positions are kept as bit numbers: a step adds dy * width + dx.
bool FillInBox(const Contour& contour, FilledBits& bits) {
  if (contour.xMin < 0 || contour.yMin < 0 || contour.xMax >= kWidth || contour.yMax >= kHeight) {
    return false;
  }
  const int width = contour.xMax - contour.xMin + 1;
  const int height = contour.yMax - contour.yMin + 1;
  std::memset(bits.words, 0, static_cast<std::size_t>((width * height + 63) / 64 + 2) * sizeof(uint64_t));
  int step[8];
  for (int d = 0; d < 8; ++d) step[d] = kDirectionDy[d] * width + kDirectionDx[d];
  const int start = (contour.startY - contour.yMin) * width + contour.startX - contour.xMin;
  int row = start - (contour.startX - contour.xMin);  // the current row's first bit
  int at = start;
  int prev = -1;  // the last vertical step, +1 or -1
  for (uint8_t d : contour.directions) {
    const int dy = kDirectionDy[d];
    const int next = at + step[d];
    if (dy != 0) {
      // A reversal of the vertical direction inverts the row left as well.
      const int nextRow = row + dy * width;
      if (prev != dy) FlipBits(bits.words, row, at);
      FlipBits(bits.words, nextRow, next);
      prev = dy;
      row = nextRow;
    }
    at = next;
  }
  // The chain itself is inside.
  at = start;
  SetBit(bits.words, at);
  for (uint8_t d : contour.directions) {
    at += step[d];
    SetBit(bits.words, at);
  }
  return true;
}

// The box, then the filled bitmap as bits.
bool FillBits(Contour& contour, FilledBits& bits) {
  FindBox(contour);
  return FillInBox(contour, bits);
}

// The merged plane as bits too: bit y * 102 + x is pixel (x, y), so that the merge's run
// on past column 101 into the next row is simply the next bits.
using PlaneBits = FilledBits;

// ORs n bits of `source` from bit `from` on into `target` from bit `to` on.
void OrBits(const uint64_t* source, int from, uint64_t* target, int to, int n) {
  for (int k = 0; k < n; k += 64) {
    uint64_t chunk = Read64(source, from + k);
    if (n - k < 64) chunk &= (uint64_t{1} << (n - k)) - 1;
    const int at = to + k;
    const int shift = static_cast<int>(at & 63);
    target[at >> 6] |= chunk << shift;
    if (shift != 0) target[(at >> 6) + 1] |= chunk >> (64 - shift);
  }
}

// Positions and counts are int: a contour's box is at most 2^14 on a side (12-bit starts, at
// most 4000 links), so they stay far inside its range, and 32-bit builds keep them in one
// register each.
// The merge's rows: each bitmap row contributes xMax + 1 positions from its start, running
// on into the following rows (and plane rows) when xMin is above 0: the format's fill does
// this. run(bitmap index, plane index, count) for each row's run, cut where the bitmap or
// the plane ends.
template <typename Run>
void ForEachMergedRun(const Contour& contour, Run run) {
  const int width = contour.xMax - contour.xMin + 1;
  const int height = contour.yMax - contour.yMin + 1;
  const int bitmapSize = width * height;
  const int count = contour.xMax + 1;
  for (int r = 0; r < height; ++r) {
    const int from = r * width;
    const int to = (contour.yMin + r) * kWidth + contour.xMin;
    const int first = std::max(0, -to);
    const int last = std::min({count, bitmapSize - from, kPictureCells - to});
    if (last > first) run(from + first, to + first, last - first);
  }
}

// MergeContour on a contour's bits and the plane's bits.
void MergeFilledBits(const Contour& contour, const FilledBits& bits, PlaneBits& plane) {
  ForEachMergedRun(contour, [&](int from, int to, int count) {
    OrBits(bits.words, from, plane.words, to, count);
  });
}

// The mask plane from the merged contours (plane == nullptr: no contours, every pixel
// inside). Rows below padded height - 2 take the pixel mask inside the picture and 0
// outside it; the last two rows of the padded plane stay 0, even inside the picture.
// The plane is all 0 as SetUpContext leaves it, so only the inside runs are written.
void FillMaskPlane(DecodeContext& ctx, const PlaneBits* plane, int64_t regionCount) {
  const int rows = std::min(ctx.PaddedHeight() - 2, kHeight);
  const int inside = std::min(ctx.PaddedWidth(), kWidth);
  for (int r = 0; r < rows; ++r) {
    int32_t* line = ctx.mask.Row(r);
    if (plane == nullptr) {
      std::fill(line, line + inside, 1);
      continue;
    }
    const int32_t value = regionCount == 2 && r < kRegionTwoRows ? 2 : 1;
    const int rowStart = r * kWidth;
    for (int base = 0; base < inside; base += 64) {
      uint64_t bits = Read64(plane->words, rowStart + base);
      if (inside - base < 64) bits &= (uint64_t{1} << (inside - base)) - 1;
      while (bits != 0) {
        const int first = LowestSetBit(bits);
        const uint64_t through = bits | ((uint64_t{1} << first) - 1);  // ones up to the run's end
        const int last = ~through == 0 ? 64 : LowestSetBit(~through);
        std::fill(line + base + first, line + base + last, value);
        bits = last == 64 ? 0 : bits & (~uint64_t{0} << last);
      }
    }
  }
}

}  // namespace

int TurnDirection(int previous, int turnSymbol) {
  int direction = previous + kTurnChange[turnSymbol & 7];
  if (direction < 0) direction += 8;
  if (direction > 7) direction -= 8;
  return direction;
}

bool FillContour(Contour& contour) {
  FilledBits bits;
  if (!FillBits(contour, bits)) return false;
  const int64_t size = static_cast<int64_t>(contour.xMax - contour.xMin + 1) * (contour.yMax - contour.yMin + 1);
  contour.bitmap.resize(static_cast<std::size_t>(size));
  for (int64_t i = 0; i < size; ++i) contour.bitmap[i] = (bits.words[i >> 6] >> (i & 63)) & 1 ? 255 : 0;
  return true;
}

void MergeContour(const Contour& contour, uint8_t* plane) {
  ForEachMergedRun(contour, [&](int from, int to, int count) {
    const uint8_t* __restrict source = contour.bitmap.data() + from;
    uint8_t* __restrict target = plane + to;
    for (int q = 0; q < count; ++q) target[q] |= source[q] == 255 ? 0xFF : 0;
  });
}

void DecodeShape(DecodeContext& ctx) {
  ShapeHeader header;
  if (ctx.shapeMode != 0 && ReadShapeSegment(ctx, header)) {
    ctx.finishing = header.finishing;
  } else {
    header = ShapeHeader();  // mode 0, or a refused shape: all inside, no regions
    ctx.finishing = FinishingData();
  }
  if (header.regionCount == 0) {
    FillMaskPlane(ctx, nullptr, 0);
  } else {
    // The contours are filled and merged as bits; FillContour and MergeContour give the
    // same plane through the byte bitmap.
    PlaneBits plane;
    std::memset(plane.words, 0, sizeof(plane.words));
    FilledBits bits;
    for (Contour& contour : header.contours) {
      if (FillInBox(contour, bits)) MergeFilledBits(contour, bits, plane);  // boxes found as read
    }
    FillMaskPlane(ctx, &plane, header.regionCount);
  }
  ctx.shapeMode = header.regionCount;
}

}  // namespace wlt
}  // namespace krdx
