// The one lock every export holds while it runs. The library keeps process-wide state
// (the reader the CPU-card layer talks through, the frame counter, the digest and DES
// working state), so calls from several threads take turns, whatever their handles. The
// lock is recursive: a callback the library makes in the caller's thread (the identity
// read's notification, the host's transfer function) may call an export again.
#pragma once

#include <mutex>

namespace krdx {

// Holds the exports' lock for its lifetime.
class ExportGuard {
 public:
  ExportGuard() : hold_(Mutex()) {}
  ExportGuard(const ExportGuard&) = delete;
  ExportGuard& operator=(const ExportGuard&) = delete;

 private:
  // A function-local object: built on first use, so no export runs before it exists.
  static std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
  }

  std::lock_guard<std::recursive_mutex> hold_;
};

}  // namespace krdx
