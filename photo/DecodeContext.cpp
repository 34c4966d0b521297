#include "photo/DecodeContext.h"

#include <algorithm>
#include <cstring>

namespace krdx {
namespace wlt {

namespace {

uint8_t StreamByteAt(const DecodeContext& ctx, int64_t at) {
  return at >= 0 && at < static_cast<int64_t>(kStreamSize) ? ctx.stream[at] : 0;
}

void AllocateComponent(ComponentRecord& record, int rows, int cols) {
  record.coefficients.Allocate(rows, cols);
  record.stateMap.Allocate(rows, cols);
  record.significance.Allocate(rows, cols);
  record.samples.Allocate(rows, cols);
  record.bitPlane = 0;
}

}  // namespace

uint8_t ReadStreamByte(DecodeContext& ctx) { return StreamByteAt(ctx, ctx.position++); }

int32_t ReadStreamInt32(DecodeContext& ctx) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(ReadStreamByte(ctx)) << (8 * i);
  return static_cast<int32_t>(value);
}

void SetUpContext(DecodeContext& ctx, const uint8_t* stream, const QmState* table,
                  ComponentRecord* components) {
  ctx.stream = stream;
  ctx.table = table;
  ctx.components = components;
  ctx.position = 2;
  ctx.width = ReadStreamByte(ctx);
  ctx.width |= static_cast<int64_t>(ReadStreamByte(ctx)) << 8;
  ctx.height = ReadStreamByte(ctx);
  ctx.height |= static_cast<int64_t>(ReadStreamByte(ctx)) << 8;
  const uint8_t flags = ReadStreamByte(ctx);
  ctx.componentCount = flags >> kComponentCountShift;
  ctx.shapeMode = (flags >> kShapeModeShift) & 3;
  ctx.levels = std::min<int64_t>(flags & kLevelsMask, kMaxDecodedLevels);
  ctx.paddedWidth = PaddedSize(ctx.width, ctx.levels);
  ctx.paddedHeight = PaddedSize(ctx.height, ctx.levels);

  ctx.staging.assign(static_cast<std::size_t>(ctx.width * ctx.height * 3), 0);
  ctx.stagingReader = StagingBuffer{ctx.staging.data(), ctx.staging.size(), 0};
  const int rows = ctx.PaddedHeight();
  const int cols = ctx.PaddedWidth();
  for (int c = 0; c < kComponents; ++c) AllocateComponent(components[c], rows, cols);
  ctx.mask.Allocate(rows, cols);
  ctx.pass.Allocate(rows, cols);
}

int64_t StageSegment(DecodeContext& ctx, int64_t length) {
  const int64_t start = ctx.position;
  if (length > 0) {
    const int64_t copied = std::min<int64_t>(length, static_cast<int64_t>(ctx.staging.size()));
    const int64_t fromStream =
        std::max<int64_t>(0, std::min(copied, static_cast<int64_t>(kStreamSize) - start));
    if (fromStream > 0) std::memcpy(ctx.staging.data(), ctx.stream + start, static_cast<std::size_t>(fromStream));
    std::memset(ctx.staging.data() + fromStream, 0, static_cast<std::size_t>(copied - fromStream));
    ctx.position += length;
  }
  ctx.stagingReader.readPosition = 0;
  if (length <= 0) return 0;
  const int64_t left = static_cast<int64_t>(kStreamSize) - start;
  return std::max<int64_t>(0, std::min(length, left));
}

}  // namespace wlt
}  // namespace krdx
