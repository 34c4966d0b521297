/*
 * Prepares the state one decode runs on and feeds it bytes from the working stream. SetUpContext
 * comes first: it parses the header, derives the padded sizes and allocates the planes, leaving
 * the position just past the flags byte. The byte, integer and segment reads then share that
 * position, so their order decides what each one gets.
 */
#include "photo/DecodeContext.h"

#include <algorithm>
#include <cstring>

#include "photo/BitPlaneDecoder.h"
#include "photo/InverseWavelet.h"

namespace krdx {
namespace wlt {

namespace {

uint8_t StreamByteAt(const DecodeContext& ctx, int64_t at) {
  return at >= 0 && at < static_cast<int64_t>(kStreamSize) ? ctx.stream[at] : 0;
}

void AllocateComponent(ComponentRecord& record, int rows, int cols, DecodeArena* arena) {
  record.coefficients.Allocate(rows, cols, arena);
  record.stateMap.Allocate(rows, cols, arena);
  record.significance.Allocate(rows, cols, arena);
  record.samples.Allocate(rows, cols, arena);
  record.bitPlane = 0;
}

// The arena's size: the planes SetUpContext places in it, the working arrays of up to
// two coefficient passes and the three-component inverse's working rows.
std::size_t ArenaBytes(int rows, int cols) {
  // Mirrors the allocations of AllocateComponent and SetUpContext: a plane added there needs its
  // share here, or later pieces may no longer fit the block.
  const std::size_t words = DecodeArena::Footprint(Plane<int32_t>::Bytes(rows, cols));
  const std::size_t bytes = DecodeArena::Footprint(Plane<uint8_t>::Bytes(rows, cols));
  const std::size_t planes = kComponents * (words + 3 * bytes) + 2 * words;  // and mask, pass
  return planes + 2 * PassArenaBytes(rows, cols) + QuadWork::ArenaBytes(rows, cols);
}

}  // namespace

uint8_t ReadStreamByte(DecodeContext& ctx) { return StreamByteAt(ctx, ctx.position++); }

int32_t ReadStreamInt32(DecodeContext& ctx) {
  uint32_t value = 0;
  // Lowest byte first, so FE FF FF FF gives -2; the shifts are done unsigned to keep the top byte
  // out of a sign bit.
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
  // Capped before the padded sizes are computed, since both depend on the level count.
  ctx.levels = std::min<int64_t>(flags & kLevelsMask, kMaxDecodedLevels);
  ctx.paddedWidth = PaddedSize(ctx.width, ctx.levels);
  ctx.paddedHeight = PaddedSize(ctx.height, ctx.levels);

  ctx.staging.assign(static_cast<std::size_t>(ctx.width * ctx.height * 3), 0);
  // Points into the vector's storage, so it is set after assign and goes stale if staging is ever
  // resized.
  ctx.stagingReader = StagingBuffer{ctx.staging.data(), ctx.staging.size(), 0};
  const int rows = ctx.PaddedHeight();
  const int cols = ctx.PaddedWidth();
  // Without the block (no memory for it) each plane takes memory of its own.
  DecodeArena* arena = ctx.arena.Reserve(ArenaBytes(rows, cols)) ? &ctx.arena : nullptr;
  // All three records get planes whatever componentCount says; the planes may lie in ctx.arena and
  // are then usable only while ctx lives.
  for (int c = 0; c < kComponents; ++c) AllocateComponent(components[c], rows, cols, arena);
  ctx.mask.Allocate(rows, cols, arena);
  ctx.pass.AllocateUnset(rows, cols, arena);  // the pass plane step writes all of it
}

int64_t StageSegment(DecodeContext& ctx, int64_t length) {
  const int64_t start = ctx.position;
  if (length > 0) {
    const int64_t copied = std::min<int64_t>(length, static_cast<int64_t>(ctx.staging.size()));
    // With 10 stream bytes left, a length of 25 and a larger buffer, 10 bytes are copied, 15
    // zeroed and 10 returned.
    const int64_t fromStream =
        std::max<int64_t>(0, std::min(copied, static_cast<int64_t>(kStreamSize) - start));
    if (fromStream > 0) std::memcpy(ctx.staging.data(), ctx.stream + start, static_cast<std::size_t>(fromStream));
    std::memset(ctx.staging.data() + fromStream, 0, static_cast<std::size_t>(copied - fromStream));
    // Advances by the full length even when less was copied, so the next segment starts at its own
    // place.
    ctx.position += length;
  }
  ctx.stagingReader.readPosition = 0;
  if (length <= 0) return 0;
  const int64_t left = static_cast<int64_t>(kStreamSize) - start;
  return std::max<int64_t>(0, std::min(length, left));
}

}  // namespace wlt
}  // namespace krdx
