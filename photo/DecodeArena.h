// One block of memory for the planes and working arrays of one decode, handed out in
// pieces. A decode needs some twenty planes and arrays of up to 200 KiB each; taking them
// from a single block costs one allocation instead of twenty, and a block of this size is
// kept between decodes instead of being returned to the system and faulted in again page by
// page. The C heaps return blocks of this size to the system on every free when they were
// mapped for themselves (always on 32-bit glibc and in the 32-bit Windows heap, where such a
// block lies above the heap's mapping threshold), so the last block released is kept as a
// spare for the next decode (DecodeArena.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if !defined(__SANITIZE_ADDRESS__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KRDX_ARENA_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define KRDX_ARENA_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define KRDX_ARENA_POISON(at, size) ((void)(at), (void)(size))
#define KRDX_ARENA_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace krdx {
namespace wlt {

// The spare block: a released block of `capacity` bytes is kept (or freed when one at least
// as large is kept already); a block of at least `bytes` is taken back, its capacity set, or
// nullptr when there is none. Safe from any thread: a contended slot is passed by.
unsigned char* TakeSpareBlock(std::size_t bytes, std::size_t& capacity);
void ReleaseBlock(unsigned char* block, std::size_t capacity);

class DecodeArena {
 public:
  DecodeArena() = default;
  ~DecodeArena() { Release(); }
  DecodeArena(const DecodeArena&) = delete;
  DecodeArena& operator=(const DecodeArena&) = delete;

  // Sets up a block of `bytes`; false (and no block) when it cannot be had, in which
  // case every Take answers nullptr and the planes and arrays use memory of their own.
  bool Reserve(std::size_t bytes) {
    Release();
    const std::size_t size = bytes + kAlignment;  // room to align the first piece
    block_ = TakeSpareBlock(size, capacity_);
    if (block_ == nullptr) {
      block_ = static_cast<unsigned char*>(std::malloc(size));
      capacity_ = block_ ? size : 0;
    }
    size_ = block_ ? size : 0;
    used_ = 0;
    KRDX_ARENA_POISON(block_, capacity_);  // the sanitizer sees only the pieces handed out
    return block_ != nullptr;
  }

  // `bytes` (not initialised) aligned for any plane element, or nullptr once the block is
  // used up.
  void* Take(std::size_t bytes) {
    const auto base = reinterpret_cast<std::uintptr_t>(block_);
    const std::size_t at = static_cast<std::size_t>(RoundUp(base + used_) - base);
    if (!block_ || bytes > size_ || at > size_ - bytes) return nullptr;
    used_ = at + bytes + kRedZone;  // a piece's red zone stays poisoned
    if (used_ > size_) used_ = size_;
    KRDX_ARENA_UNPOISON(block_ + at, bytes);
    return block_ + at;
  }

  // What Take needs for pieces of these sizes, alignment padding included.
  static constexpr std::size_t Footprint(std::size_t bytes) { return RoundUp(bytes + kRedZone); }

 private:
  void Release() {
    KRDX_ARENA_UNPOISON(block_, capacity_);
    ReleaseBlock(block_, capacity_);
    block_ = nullptr;
    size_ = used_ = capacity_ = 0;
  }

#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::size_t kRedZone = 64;  // so that a write past a plane is reported
#else
  static constexpr std::size_t kRedZone = 0;
#endif
  static constexpr std::size_t kAlignment = 64;  // a cache line: rows start aligned for SIMD loads
  static constexpr std::uintptr_t RoundUp(std::uintptr_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

  unsigned char* block_ = nullptr;
  std::size_t capacity_ = 0;  // allocated, at least size_
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace wlt
}  // namespace krdx
