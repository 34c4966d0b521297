/*
 * Gives a wrapping 32-bit millisecond count, taken from a replaceable source or else from the
 * monotonic clock, and a sleep that the replacement does not affect.
 */
#include "platform/Clock.h"

#include <time.h>

namespace krdx::platform {
namespace {

uint32_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps like GetTickCount
}

TickSource g_tickSource = nullptr;

}  // namespace

uint32_t TickCount() { return g_tickSource ? g_tickSource() : MonotonicMilliseconds(); }

void SleepMs(uint32_t milliseconds) {
  timespec delay{};
  delay.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  delay.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  // An interrupted nanosleep writes the time left back into delay, so the loop sleeps only the
  // rest.
  while (nanosleep(&delay, &delay) != 0) {
  }
}

void SetTickSource(TickSource source) { g_tickSource = source; }

}  // namespace krdx::platform
