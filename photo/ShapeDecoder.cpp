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
  contour.xMin = contour.xMax = x;
  contour.yMin = contour.yMax = y;
  for (uint8_t d : contour.directions) {
    x += kDirectionDx[d];
    y += kDirectionDy[d];
    contour.xMin = std::min(contour.xMin, x);
    contour.xMax = std::max(contour.xMax, x);
    contour.yMin = std::min(contour.yMin, y);
    contour.yMax = std::max(contour.yMax, y);
  }
}

void BuildPixelMask(const ShapeHeader& header, std::vector<int32_t>& mask) {
  mask.assign(kPictureCells, 1);
  if (header.regionCount == 0) return;  // no contours: everything inside
  std::vector<uint8_t> plane(kPictureCells, 0);
  for (const Contour& contour : header.contours) {
    Contour filled = contour;
    if (FillContour(filled)) MergeContour(filled, plane.data());
  }
  for (int i = 0; i < kPictureCells; ++i) mask[i] = plane[i] != 0 ? 1 : 0;
  if (header.regionCount != 2) return;
  for (int i = 0; i < kRegionTwoRows * kWidth; ++i) {
    if (mask[i] == 1) mask[i] = 2;
  }
}

// The last two rows of the padded plane stay outside, even inside the picture.
void FillMaskPlane(DecodeContext& ctx, const std::vector<int32_t>& pixelMask) {
  const int cols = ctx.PaddedWidth();
  const int inside = std::min(cols, kWidth);
  for (int r = 0; r < ctx.PaddedHeight() - 2; ++r) {
    int32_t* line = ctx.mask.Row(r);
    if (r >= kHeight) {
      std::fill(line, line + cols, 0);
      continue;
    }
    const int32_t* from = pixelMask.data() + static_cast<std::size_t>(r) * kWidth;
    std::copy(from, from + inside, line);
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
  for (int r = 0; r < height; ++r) {
    for (int q = 0; q <= contour.xMax; ++q) {
      const int64_t from = static_cast<int64_t>(r) * width + q;
      if (from >= bitmapSize || contour.bitmap[from] != 255) continue;
      const int64_t to = static_cast<int64_t>(contour.yMin + r) * kWidth + contour.xMin + q;
      if (to >= 0 && to < kPictureCells) plane[to] = 255;
    }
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
  std::vector<int32_t> pixelMask;
  BuildPixelMask(header, pixelMask);
  FillMaskPlane(ctx, pixelMask);
  ctx.shapeMode = header.regionCount;
}

}  // namespace wlt
}  // namespace krdx
