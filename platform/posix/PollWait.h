// Deadline waits shared by the POSIX device links: a monotonic millisecond clock and a
// poll() that keeps waiting across interruptions until the descriptor is ready or the
// deadline has passed.
#pragma once

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <cstdint>

#include "platform/posix/SystemCalls.h"

namespace krdx::platform::posix {

inline uint64_t NowMs() { return Sys().MonotonicMs(); }

// Pause before a wait or read that failed is tried again: a transient failure (no memory
// for the wait) must not end the read early, while the device is still answering.
constexpr uint32_t kRetryPauseMs = 10;

// True once fd is ready for events (or hung up / in error: the next call tells which);
// false when the deadline passed first.
inline bool WaitReady(int fd, short events, uint64_t deadline) {
  for (;;) {
    const uint64_t now = NowMs();
    if (now >= deadline) return false;
    const uint64_t left = deadline - now;
    pollfd entry{fd, events, 0};
    const int ready = Sys().Poll(&entry, 1, left > 60000u ? 60000 : static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) Sys().SleepMs(kRetryPauseMs);
  }
}

}  // namespace krdx::platform::posix
