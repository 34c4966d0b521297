/*
 * Gives a millisecond tick count from a replaceable source, or else from GetTickCount, and a sleep
 * unaffected by it.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace krdx::platform {
namespace {

TickSource g_tickSource = nullptr;

}  // namespace

uint32_t TickCount() { return g_tickSource ? g_tickSource() : static_cast<uint32_t>(GetTickCount()); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

void SetTickSource(TickSource source) { g_tickSource = source; }

}  // namespace krdx::platform
