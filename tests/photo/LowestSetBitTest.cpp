#include "photo/LowestSetBit.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

namespace krdx {
namespace wlt {
namespace {

// Every position, with any bits above it set: the word's halves meet at bit 32, where a count
// made of two 32-bit counts could go wrong.
TEST(LowestSetBitTest, FindsEveryPositionWhateverTheBitsAboveIt) {
  std::mt19937_64 random(3);
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t lowest = uint64_t{1} << bit;
    for (uint64_t above : {uint64_t{0}, ~uint64_t{0}, random(), random()}) {
      const uint64_t word = lowest | (bit == 63 ? 0 : above & (~uint64_t{0} << (bit + 1)));
      EXPECT_EQ(LowestSetBit(word), bit) << std::hex << word;
    }
  }
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
