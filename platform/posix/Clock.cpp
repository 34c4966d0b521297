// The tick count and sleep of the link pauses and watchdogs, on the clock of the system
// calls in use (platform/posix/SystemCalls.h), so that a virtual clock moves them too.
#include "platform/Clock.h"

#include "platform/posix/SystemCalls.h"

namespace krdx::platform {
namespace {

TickSource g_tickSource = nullptr;

}  // namespace

uint32_t TickCount() {
  // Wraps like GetTickCount.
  return g_tickSource ? g_tickSource() : static_cast<uint32_t>(posix::Sys().MonotonicMs());
}

void SleepMs(uint32_t milliseconds) { posix::Sys().SleepMs(milliseconds); }

void SetTickSource(TickSource source) { g_tickSource = source; }

}  // namespace krdx::platform
