// State that the stages of one WLT decode share: sizes from the flags byte, the read
// position in the working stream, the mask and pass planes, the component planes and
// what the shape hands to the finishing stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "photo/DecodeArena.h"
#include "photo/Plane.h"
#include "photo/QmDecoder.h"
#include "photo/WltFormat.h"

namespace krdx {
namespace wlt {

constexpr int kMaxPadded = 128;  // planes have at most 128 x 128 positions

struct ComponentRecord {
  Plane<int32_t> coefficients;
  Plane<uint8_t> stateMap;
  Plane<uint8_t> significance;
  Plane<uint8_t> samples;
  int64_t bitPlane = 0;
};

struct ReferencePoint {
  int64_t x = 0;
  int64_t y = 0;
  uint8_t colour[3] = {};
};

struct FinishingData {
  int64_t referenceFlag = 0;
  uint8_t background[3] = {};  // red, green, blue
  ReferencePoint points[4];
};

struct DecodeContext {
  // Storage of the mask and pass planes and of the component planes: declared first, so
  // that it outlives every plane of the context.
  DecodeArena arena;

  // working stream (kStreamSize bytes) and the probability table of the decoder object
  const uint8_t* stream = nullptr;
  const QmState* table = nullptr;

  std::vector<uint8_t> staging;
  StagingBuffer stagingReader;

  int64_t width = 0;
  int64_t height = 0;
  int64_t componentCount = 0;
  int64_t shapeMode = 0;  // after the shape: the region count, 0, 1 or 2
  int64_t levels = 0;
  int64_t paddedWidth = 0;
  int64_t paddedHeight = 0;
  int64_t position = 2;

  Plane<int32_t> mask;
  Plane<int32_t> pass;
  ComponentRecord* components = nullptr;  // always three
  int64_t passNumber = 1;
  FinishingData finishing;

  int Levels() const { return static_cast<int>(levels); }
  int PaddedWidth() const { return static_cast<int>(paddedWidth); }
  int PaddedHeight() const { return static_cast<int>(paddedHeight); }
};

// Reads the header fields at the stream position and allocates every plane.
void SetUpContext(DecodeContext& ctx, const uint8_t* stream, const QmState* table,
                  ComponentRecord* components);

// Stream reads; bytes past the end of the working stream read as 0 (a choice: the
// position still advances, so a photo that claims more than it has decodes zeros).
uint8_t ReadStreamByte(DecodeContext& ctx);
int32_t ReadStreamInt32(DecodeContext& ctx);

// Copies the next length bytes to the start of the staging buffer (at most the buffer's
// size; bytes past the stream's end are 0), advances the stream position by length and
// rewinds the staging read position. Returns how many of the segment's bytes lie inside
// the working stream (0 when length is 0 or less).
int64_t StageSegment(DecodeContext& ctx, int64_t length);

}  // namespace wlt
}  // namespace krdx
