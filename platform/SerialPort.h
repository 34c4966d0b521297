// Serial ports as the serial link needs them (Win32 comms or termios).
#pragma once

#include <cstdint>

namespace krdx::platform {

using SerialHandle = intptr_t;
constexpr SerialHandle kInvalidSerial = -1;

}  // namespace krdx::platform
