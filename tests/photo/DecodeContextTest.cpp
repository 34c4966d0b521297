/*
 * Checks how a DecodeContext is set up from the flags byte and how it reads the working stream.
 * The stream position moves by the length asked for, even past the end, and bytes beyond the end
 * read as 0. StageSegment copies a segment into the staging buffer, rewinds stagingReader and
 * returns how many of the segment's bytes the stream really held.
 */
#include <gtest/gtest.h>

#include "photo/DecodeContext.h"
#include "tests/photo/StageFixture.h"

namespace krdx {
namespace wlt {
namespace {

using phototest::Flags;
using phototest::StageFixture;

TEST(DecodeContextTest, HeaderGivesSizesAndPaddedPlanes) {
  struct Case {
    int levels, paddedWidth, paddedHeight, decodedLevels;
  };
  // Sizes are rounded up to a multiple of 2^levels: for 4 levels 102 becomes 112 and 126 becomes
  // 128. Level counts above 7 are decoded as 7, so 15 still pads to 128.
  const Case cases[] = {{0, 102, 126, 0}, {1, 102, 126, 1}, {2, 104, 128, 2}, {3, 104, 128, 3},
                        {4, 112, 128, 4}, {5, 128, 128, 5}, {7, 128, 128, 7}, {15, 128, 128, 7}};
  for (const Case& c : cases) {
    StageFixture f;
    f.SetUp({Flags(3, 2, c.levels)});
    EXPECT_EQ(f.ctx.width, 102);
    EXPECT_EQ(f.ctx.height, 126);
    EXPECT_EQ(f.ctx.componentCount, 3);
    EXPECT_EQ(f.ctx.shapeMode, 2);
    EXPECT_EQ(f.ctx.levels, c.decodedLevels);
    EXPECT_EQ(f.ctx.paddedWidth, c.paddedWidth) << c.levels;
    EXPECT_EQ(f.ctx.paddedHeight, c.paddedHeight) << c.levels;
    EXPECT_EQ(f.ctx.position, 7);
    EXPECT_EQ(f.components[2].coefficients.Rows(), c.paddedHeight);
    EXPECT_EQ(f.ctx.staging.size(), kStagingSize);
  }
}

TEST(DecodeContextTest, ReadsPastTheWorkingStreamGiveZeros) {
  StageFixture f;
  f.SetUp({Flags(3, 0, 3)});
  // Each byte holds the low part of its own index, so expected values follow from the position:
  // 1018 gives 0xFA.
  for (std::size_t i = 1000; i < kStreamSize; ++i) f.stream[i] = static_cast<uint8_t>(i);
  f.ctx.position = 1018;
  EXPECT_EQ(ReadStreamInt32(f.ctx), static_cast<int32_t>(0x0000FBFA));  // bytes 1018, 1019, 0, 0
  EXPECT_EQ(f.ctx.position, 1022);
  EXPECT_EQ(ReadStreamByte(f.ctx), 0);

  f.ctx.position = 1010;
  // The 0xAA filling and the read position of 9 are leftovers to be replaced: zeros at 10 to 19
  // must have been written, and the reader must be rewound.
  std::fill(f.ctx.staging.begin(), f.ctx.staging.end(), 0xAA);
  f.ctx.stagingReader.readPosition = 9;
  EXPECT_EQ(StageSegment(f.ctx, 20), 10);  // ten of its bytes lie inside the stream
  EXPECT_EQ(f.ctx.position, 1030);
  EXPECT_EQ(f.ctx.stagingReader.readPosition, 0u);
  EXPECT_EQ(f.ctx.staging[0], 1010 & 0xFF);
  EXPECT_EQ(f.ctx.staging[9], 1019 & 0xFF);
  EXPECT_EQ(f.ctx.staging[10], 0);
  EXPECT_EQ(f.ctx.staging[19], 0);
  EXPECT_EQ(f.ctx.staging[20], 0xAA);  // nothing past the segment is touched
}

TEST(DecodeContextTest, SegmentsLongerThanTheStagingBufferStageWhatFits) {
  StageFixture f;
  f.SetUp({Flags(3, 0, 3)});
  f.ctx.position = 100;
  EXPECT_EQ(StageSegment(f.ctx, int64_t{1} << 40), static_cast<int64_t>(kStreamSize) - 100);
  // The position advances by the full claimed length, not by the bytes staged, which takes 64-bit
  // arithmetic here.
  EXPECT_EQ(f.ctx.position, 100 + (int64_t{1} << 40));
  EXPECT_EQ(f.ctx.staging[0], f.stream[100]);
  EXPECT_EQ(f.ctx.staging[kStagingSize - 1], 0);
  // Past the staging buffer the decoder reads zeros.
  f.ctx.stagingReader.readPosition = static_cast<uint32_t>(kStagingSize);
  EXPECT_EQ(f.ctx.stagingReader.Take(), 0);
  EXPECT_EQ(StageSegment(f.ctx, 0), 0);
  // An empty or negative length stages nothing and must not move the position backwards.
  EXPECT_EQ(StageSegment(f.ctx, -5), 0);
  EXPECT_EQ(f.ctx.position, 100 + (int64_t{1} << 40));
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
