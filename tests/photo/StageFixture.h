// A decoding context over a hand-made working stream, for tests of single stages.
#pragma once

#include <cstdint>
#include <vector>

#include "photo/DecodeContext.h"
#include "photo/QmStates.h"
#include "tests/photo/PhotoTestSupport.h"

namespace krdx {
namespace phototest {

struct StageFixture {
  std::vector<uint8_t> stream = std::vector<uint8_t>(wlt::kStreamSize, 0);
  wlt::ComponentRecord components[3];
  wlt::DecodeContext ctx;

  // The stream "WL", 102, 126, then the payload (flags byte first).
  void SetUp(const std::vector<uint8_t>& payload) {
    const uint8_t header[6] = {'W', 'L', 102, 0, 126, 0};
    std::copy(header, header + 6, stream.begin());
    for (std::size_t i = 0; i < payload.size() && 6 + i < stream.size(); ++i) stream[6 + i] = payload[i];
    wlt::SetUpContext(ctx, stream.data(), wlt::kQmStates, components);
  }

  // A context with planes of rows x cols and a given pass plane, reading `bytes` from
  // stream position 0; for the coefficient passes on tiny planes.
  void SetUpTiny(int rows, int cols, int levels, int componentCount,
                 const std::vector<int32_t>& passPlane, const std::vector<uint8_t>& bytes) {
    std::fill(stream.begin(), stream.end(), 0);
    std::copy(bytes.begin(), bytes.end(), stream.begin());
    ctx.stream = stream.data();
    ctx.table = wlt::kQmStates;
    ctx.components = components;
    ctx.width = cols;
    ctx.height = rows;
    ctx.paddedWidth = cols;
    ctx.paddedHeight = rows;
    ctx.levels = levels;
    ctx.componentCount = componentCount;
    ctx.position = 0;
    ctx.staging.assign(wlt::kStagingSize, 0);
    ctx.stagingReader = wlt::StagingBuffer{ctx.staging.data(), ctx.staging.size(), 0};
    ctx.mask.Allocate(rows, cols);
    ctx.pass.Allocate(rows, cols);
    for (int i = 0; i < rows * cols; ++i) ctx.pass.Data()[i] = passPlane[static_cast<std::size_t>(i)];
    for (wlt::ComponentRecord& c : components) {
      c.coefficients.Allocate(rows, cols);
      c.stateMap.Allocate(rows, cols);
      c.significance.Allocate(rows, cols);
      c.samples.Allocate(rows, cols);
    }
  }
};

// Pads a coded segment ("o" + data) with zeros to exactly `length` bytes.
inline std::vector<uint8_t> SegmentOfLength(const std::vector<uint8_t>& coded, int64_t length) {
  std::vector<uint8_t> segment = QmTestEncoder::Segment(coded, 0);
  segment.resize(static_cast<std::size_t>(length), 0);
  return segment;
}

}  // namespace phototest
}  // namespace krdx
