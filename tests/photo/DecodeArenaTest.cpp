#include "photo/DecodeArena.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "photo/Plane.h"

namespace krdx {
namespace wlt {
namespace {

// 100 is no multiple of 64, so pieces packed end to end from an aligned start would fail the
// alignment check (100 % 64 = 36).
TEST(DecodeArenaTest, PiecesAreAlignedAndApartUntilTheBlockIsUsedUp) {
  DecodeArena arena;
  ASSERT_TRUE(arena.Reserve(2 * DecodeArena::Footprint(100)));
  auto* first = static_cast<unsigned char*>(arena.Take(100));
  auto* second = static_cast<unsigned char*>(arena.Take(100));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 64, 0u);
  EXPECT_GE(second - first, 100);
  EXPECT_EQ(arena.Take(100), nullptr);
}

TEST(DecodeArenaTest, PlanesFallBackToTheirOwnMemoryWhenTheArenaIsFull) {
  DecodeArena arena;
  ASSERT_TRUE(arena.Reserve(DecodeArena::Footprint(Plane<int32_t>::Bytes(4, 4))));
  Plane<int32_t> inArena, own;
  inArena.Allocate(4, 4, &arena);
  own.Allocate(8, 8, &arena);  // more than is left
  for (int i = 0; i < 16; ++i) ASSERT_EQ(inArena.Data()[i], 0) << i;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(own.Data()[i], 0) << i;
  inArena.Fill(7);
  own.Fill(9);
  EXPECT_EQ(inArena(3, 3), 7);
  EXPECT_EQ(own(0, 0), 9);
  // A copy of an arena plane owns its values; copying into a plane of the same shape keeps
  // that plane's storage.
  Plane<int32_t> copy = inArena;
  EXPECT_NE(copy.Data(), inArena.Data());
  EXPECT_EQ(copy(2, 1), 7);
  Plane<int32_t> same;
  same.Allocate(4, 4);
  const int32_t* storage = same.Data();
  same = inArena;
  EXPECT_EQ(same(1, 2), 7);
  EXPECT_EQ(same.Data(), storage);
}

// The block a decode releases is the next decode's, when it is large enough; its planes are
// zero-filled again although the block still holds the previous decode's values.
TEST(DecodeArenaTest, TheNextReserveTakesTheReleasedBlockAndItsPlanesStartAtZero) {
  const std::size_t bytes = DecodeArena::Footprint(Plane<int32_t>::Bytes(16, 16));
  const std::size_t kLargerThanAnyDecode = std::size_t{8} << 20;  // a decode takes about 1 MiB
  const void* first = nullptr;
  {
    DecodeArena arena;
    ASSERT_TRUE(arena.Reserve(bytes));
    Plane<int32_t> plane;
    plane.Allocate(16, 16, &arena);
    plane.Fill(-1);
    first = plane.Data();
  }
  struct Case {
    std::size_t bytes;
    bool sameBlock;
  };
  const Case cases[] = {{bytes, true}, {bytes / 2, true}, {kLargerThanAnyDecode, false}};
  for (const Case& c : cases) {
    DecodeArena arena;
    ASSERT_TRUE(arena.Reserve(c.bytes));
    Plane<int32_t> plane;
    plane.Allocate(4, 4, &arena);
    EXPECT_EQ(plane.Data() == first, c.sameBlock) << c.bytes;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(plane.Data()[i], 0) << i;
    // A smaller request leaves no more room than it asked for.
    EXPECT_EQ(arena.Take(c.bytes + 1), nullptr) << c.bytes;
    first = plane.Data();
  }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(DecodeArenaDeathTest, AWritePastAPieceIsReportedBySanitizer) {
  EXPECT_DEATH(
      {
        DecodeArena arena;
        arena.Reserve(2 * DecodeArena::Footprint(64));
        auto* piece = static_cast<volatile unsigned char*>(arena.Take(64));
        piece[64] = 1;
      },
      "use-after-poison|unknown-crash");
}
#endif

}  // namespace
}  // namespace wlt
}  // namespace krdx
