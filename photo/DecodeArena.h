// One zero-filled block of memory for the planes of one decode, handed out in pieces.
// A decode needs some twenty planes and buffers of up to 64 KiB each; taking them from a
// single block costs one allocation instead of twenty, and a block of this size is kept
// by the C heap between decodes instead of being returned to the system and faulted in
// again page by page.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace krdx {
namespace wlt {

class DecodeArena {
 public:
  DecodeArena() = default;
  DecodeArena(const DecodeArena&) = delete;
  DecodeArena& operator=(const DecodeArena&) = delete;

  // Sets up a zero-filled block of `bytes`; false (and no block) when it cannot be had,
  // in which case every Take answers nullptr and the planes use memory of their own.
  bool Reserve(std::size_t bytes) {
    block_.reset(static_cast<unsigned char*>(std::calloc(bytes, 1)));
    size_ = block_ ? bytes : 0;
    used_ = 0;
    return block_ != nullptr;
  }

  // `bytes` of zeros aligned for any plane element, or nullptr once the block is used up.
  void* Take(std::size_t bytes) {
    const std::size_t at = RoundUp(used_);
    if (!block_ || bytes > size_ || at > size_ - bytes) return nullptr;
    used_ = at + bytes;
    return block_.get() + at;
  }

  // What Take needs for pieces of these sizes, alignment padding included.
  static constexpr std::size_t Footprint(std::size_t bytes) { return RoundUp(bytes); }

 private:
  static constexpr std::size_t kAlignment = 64;  // a cache line: rows start aligned for SIMD loads
  static constexpr std::size_t RoundUp(std::size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> block_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace wlt
}  // namespace krdx
