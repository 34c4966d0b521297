// The photo step when memory runs out: every allocation that ConvertPhoto makes (the
// decoder's, the BMP's, libjpeg's) made to fail in turn, first the 1st, then the 2nd, until
// a run makes no allocation left to fail. Each failing run must give jpegLength 0, or, where
// the code has a way round the failure, exactly the JPEG of a run with memory to spare; it
// must free what it allocated and never crash. Allocations are failed in this program's
// own malloc family (glibc's allocator underneath), so the program runs without the
// sanitizers, whose allocator would have to be replaced instead.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krdxReadCardDriver.h"
#include "photo/PhotoPipeline.h"
#include "tests/photo/SamplePortraitPhoto.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRDX_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KRDX_OWN_MALLOC 0
#endif
#endif
#ifndef KRDX_OWN_MALLOC
#define KRDX_OWN_MALLOC 1
#endif

namespace {

// The allocations of the test's thread while counting: how many were asked for, which one
// fails (0: none), whether it did, and how many blocks are still live.
struct Counting {
  bool on = false;
  long calls = 0;
  long failAt = 0;
  bool failed = false;
  long live = 0;
};
thread_local Counting t_counting;

}  // namespace

#if KRDX_OWN_MALLOC
namespace {

// True when this allocation is the one to fail.
bool Fails() {
  if (!t_counting.on) return false;
  if (++t_counting.calls != t_counting.failAt) return false;
  t_counting.failed = true;
  return true;
}

void Made(void* p) {
  if (p != nullptr && t_counting.on) ++t_counting.live;
}

}  // namespace

// Visible to the shared libraries (libstdc++'s operator new, libjpeg), whatever visibility
// the build gives this program's own symbols.
#define KRDX_EXPORTED __attribute__((visibility("default")))
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

KRDX_EXPORTED void* malloc(size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_malloc(size);
  Made(p);
  return p;
}

KRDX_EXPORTED void* calloc(size_t count, size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_calloc(count, size);
  Made(p);
  return p;
}

KRDX_EXPORTED void* realloc(void* old, size_t size) {
  if (old == nullptr) return malloc(size);
  if (Fails()) {
    errno = ENOMEM;
    return nullptr;  // the old block stays as it was
  }
  return __libc_realloc(old, size);
}

KRDX_EXPORTED void* aligned_alloc(size_t alignment, size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_memalign(alignment, size);
  Made(p);
  return p;
}

KRDX_EXPORTED int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = aligned_alloc(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

KRDX_EXPORTED void free(void* p) {
  if (p != nullptr && t_counting.on) --t_counting.live;
  __libc_free(p);
}
}  // extern "C"
#endif

namespace krdx::test {
namespace {

std::unique_ptr<IdentityResult> SampleRecord() {
  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0, sizeof *result);
  std::memcpy(result->cardPhoto, testphotos::kSamplePortrait, sizeof result->cardPhoto);
  return result;
}

// One ConvertPhoto with the n-th allocation failing (0: none): whether it failed one, and
// the blocks it left live.
struct Outcome {
  bool failedOne = false;
  long leftLive = 0;
};

Outcome ConvertWithFailure(IdentityResult* record, long failAt) {
  t_counting = Counting{};
  t_counting.failAt = failAt;
  t_counting.on = true;
  ConvertPhoto(record);
  t_counting.on = false;
  return {t_counting.failed, t_counting.live};
}

TEST(PhotoAllocationFailures, EachFailingAllocationGivesNoImageOrTheRightOne) {
  if (!KRDX_OWN_MALLOC) GTEST_SKIP() << "the sanitizers' allocator is in place of this program's";
  auto expected = SampleRecord();
  ConvertWithFailure(expected.get(), 0);  // warms up whatever the runtime keeps once
  expected = SampleRecord();
  ASSERT_EQ(ConvertWithFailure(expected.get(), 0).leftLive, 0);
  ASSERT_GT(expected->jpegLength, 0);

  long runs = 0;
  for (long nth = 1; nth < 100000; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    auto record = SampleRecord();
    const Outcome run = ConvertWithFailure(record.get(), nth);
    ++runs;
    EXPECT_EQ(run.leftLive, 0) << "blocks left allocated";
    if (record->jpegLength != 0) {
      ASSERT_EQ(record->jpegLength, expected->jpegLength);
      EXPECT_EQ(std::memcmp(record->jpegImage, expected->jpegImage,
                            static_cast<size_t>(expected->jpegLength)), 0);
    }
    if (!run.failedOne) break;  // no n-th allocation: every one has failed once
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(runs, 3);
  std::printf("%ld runs, one per allocation of the photo step\n", runs);
}

}  // namespace
}  // namespace krdx::test
