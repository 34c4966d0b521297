// Millisecond tick count and sleep, as the watchdogs and link pauses need them.
#pragma once

#include <cstdint>

namespace krdx::platform {

using TickSource = uint32_t (*)();

// Milliseconds from a monotonic clock, wrapping at 2^32 like GetTickCount.
uint32_t TickCount();
void SleepMs(uint32_t milliseconds);

// Replaces the tick source (null restores the system clock); tests use this to expire
// watchdogs without sleeping.
void SetTickSource(TickSource source);

}  // namespace krdx::platform
