#include "photo/DecodeArena.h"

#include <atomic>
#include <utility>

namespace krdx {
namespace wlt {
namespace {

// One released block kept for the next decode. `busy` guards the two fields; a caller that
// finds it taken goes on without the slot (allocating, or freeing its block) rather than wait.
struct SpareSlot {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  unsigned char* block = nullptr;
  std::size_t capacity = 0;
  ~SpareSlot() {
    std::free(block);
    block = nullptr;
    capacity = 0;
  }
};

SpareSlot g_spare;

}  // namespace

unsigned char* TakeSpareBlock(std::size_t bytes, std::size_t& capacity) {
  if (g_spare.busy.test_and_set(std::memory_order_acquire)) return nullptr;
  unsigned char* block = nullptr;
  if (g_spare.block != nullptr && g_spare.capacity >= bytes) {
    block = g_spare.block;
    capacity = g_spare.capacity;
    g_spare.block = nullptr;
    g_spare.capacity = 0;
  }
  g_spare.busy.clear(std::memory_order_release);
  return block;
}

void ReleaseBlock(unsigned char* block, std::size_t capacity) {
  if (block == nullptr) return;
  if (!g_spare.busy.test_and_set(std::memory_order_acquire)) {
    if (g_spare.capacity < capacity) {  // keep the larger of the two
      std::swap(g_spare.block, block);
      std::swap(g_spare.capacity, capacity);
    }
    g_spare.busy.clear(std::memory_order_release);
  }
  std::free(block);
}

}  // namespace wlt
}  // namespace krdx
