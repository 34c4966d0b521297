#include "photo/ShapeDecoder.h"

#include <algorithm>
#include <cstddef>

namespace krdx {
namespace wlt {

namespace {

constexpr int kPictureCells = kWidth * kHeight;

struct ShapeHeader {
  FinishingData finishing;
  std::vector<Contour> contours;
  int64_t regionCount = 0;
};

// The shape's bit fields and symbols. Past the segment's data the decoder goes on with
// zeros; the contour limits bound how long that can last.
class ShapeReader {
 public:
  explicit ShapeReader(QmDecoder& decoder) : decoder_(decoder) {}
  uint32_t Bits(int n) { return decoder_.ReadBits(n); }
  int Symbol(SymbolModel& model) { return decoder_.DecodeSymbol(model); }

 private:
  QmDecoder& decoder_;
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

// One contour's chain; false when the shape must be refused.
bool ReadContour(ShapeReader& in, SymbolModel& directions, Contour& contour) {
  contour.links = static_cast<int>(in.Bits(16));
  contour.startX = static_cast<int>(in.Bits(12));
  contour.startY = static_cast<int>(in.Bits(12));
  int direction = in.Symbol(directions);  // read even for a contour of no links
  if (contour.links > kMaxLinks) return false;
  contour.directions.assign(static_cast<std::size_t>(contour.links), 0);
  for (int i = 0; i < contour.links; ++i) {
    if (i > 0) direction = TurnDirection(direction, in.Symbol(directions));
    contour.directions[i] = static_cast<uint8_t>(direction);
  }
  return true;
}

bool ReadShapeHeader(ShapeReader& in, ShapeHeader& header) {
  ReadFinishing(in, header.finishing);
  const int count = static_cast<int>(in.Bits(8));
  if (count > kMaxContours) return false;
  header.contours.resize(static_cast<std::size_t>(count));
  SymbolModel directions(8);
  for (Contour& contour : header.contours) {
    if (!ReadContour(in, directions, contour)) return false;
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

void InvertRow(Contour& contour, int row, int lastColumn) {
  const int width = contour.xMax - contour.xMin + 1;
  uint8_t* line = contour.bitmap.data() + static_cast<std::size_t>(row) * width;
  for (int x = 0; x <= lastColumn; ++x) line[x] = static_cast<uint8_t>(~line[x]);
}

void MarkChain(Contour& contour) {
  const int width = contour.xMax - contour.xMin + 1;
  int x = contour.startX - contour.xMin;
  int y = contour.startY - contour.yMin;
  contour.bitmap[static_cast<std::size_t>(y) * width + x] = 255;
  for (uint8_t d : contour.directions) {
    x += kDirectionDx[d];
    y += kDirectionDy[d];
    contour.bitmap[static_cast<std::size_t>(y) * width + x] = 255;
  }
}

void FindBox(Contour& contour) {
  int x = contour.startX;
  int y = contour.startY;
  int xMin = x, xMax = x, yMin = y, yMax = y;
  for (uint8_t d : contour.directions) {
    x += kDirectionDx[d];
    y += kDirectionDy[d];
    xMin = std::min(xMin, x);
    xMax = std::max(xMax, x);
    yMin = std::min(yMin, y);
    yMax = std::max(yMax, y);
  }
  contour.xMin = xMin;
  contour.xMax = xMax;
  contour.yMin = yMin;
  contour.yMax = yMax;
}

// Plane bytes are 0 or 255, so the AND gives 0 or the region value.
void ExpandRow(const uint8_t* __restrict from, int32_t* __restrict to, int count, int32_t value) {
  for (int c = 0; c < count; ++c) to[c] = from[c] & value;
}

// The mask plane from the merged contours (plane == nullptr: no contours, every pixel
// inside). Rows below padded height - 2 take the pixel mask inside the picture and 0
// outside it; the last two rows of the padded plane stay 0, even inside the picture.
void FillMaskPlane(DecodeContext& ctx, const uint8_t* plane, int64_t regionCount) {
  const int cols = ctx.PaddedWidth();
  const int inside = std::min(cols, kWidth);
  for (int r = 0; r < ctx.PaddedHeight() - 2; ++r) {
    int32_t* line = ctx.mask.Row(r);
    if (r >= kHeight) {
      std::fill(line, line + cols, 0);
      continue;
    }
    if (plane == nullptr) {
      std::fill(line, line + inside, 1);
    } else {
      const int32_t value = regionCount == 2 && r < kRegionTwoRows ? 2 : 1;
      ExpandRow(plane + static_cast<std::size_t>(r) * kWidth, line, inside, value);
    }
    std::fill(line + inside, line + cols, 0);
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
  FindBox(contour);
  if (contour.xMin < 0 || contour.yMin < 0 || contour.xMax >= kWidth || contour.yMax >= kHeight) {
    return false;
  }
  const int width = contour.xMax - contour.xMin + 1;
  const int height = contour.yMax - contour.yMin + 1;
  contour.bitmap.assign(static_cast<std::size_t>(width) * height, 0);
  int cx = contour.startX - contour.xMin;
  int cy = contour.startY - contour.yMin;
  int prev = -1;
  for (uint8_t d : contour.directions) {
    const int nx = cx + kDirectionDx[d];
    const int ny = cy + kDirectionDy[d];
    const int dy = kDirectionDy[d];
    if (prev == -dy) {
      InvertRow(contour, cy, cx);
      InvertRow(contour, ny, nx);
    } else if (prev == dy) {
      InvertRow(contour, ny, nx);
    }
    if (dy != 0) prev = dy;
    cx = nx;
    cy = ny;
  }
  MarkChain(contour);
  return true;
}

// Each bitmap row contributes xMax + 1 bytes from its start, running on into the
// following rows (and plane rows) when xMin is above 0: the format's fill does this.
void MergeContour(const Contour& contour, uint8_t* plane) {
  const int width = contour.xMax - contour.xMin + 1;
  const int height = contour.yMax - contour.yMin + 1;
  const int64_t bitmapSize = static_cast<int64_t>(width) * height;
  const int64_t count = static_cast<int64_t>(contour.xMax) + 1;
  for (int r = 0; r < height; ++r) {
    // The row's run of positions q, cut where the bitmap or the plane ends.
    const int64_t from = static_cast<int64_t>(r) * width;
    const int64_t to = static_cast<int64_t>(contour.yMin + r) * kWidth + contour.xMin;
    const int64_t first = std::max<int64_t>(0, -to);
    const int64_t last = std::min({count, bitmapSize - from, kPictureCells - to});
    const uint8_t* __restrict source = contour.bitmap.data() + from;
    uint8_t* __restrict target = plane + to;
    for (int64_t q = first; q < last; ++q) target[q] |= source[q] == 255 ? 0xFF : 0;
  }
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
    std::vector<uint8_t> plane(kPictureCells, 0);
    for (Contour& contour : header.contours) {
      if (FillContour(contour)) MergeContour(contour, plane.data());
    }
    FillMaskPlane(ctx, plane.data(), header.regionCount);
  }
  ctx.shapeMode = header.regionCount;
}

}  // namespace wlt
}  // namespace krdx
