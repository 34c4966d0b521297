// TCP sockets as the TCP link needs them (Windows Sockets 2 or BSD sockets).
#pragma once

#include <cstdint>

namespace krdx::platform {

using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// Windows Sockets 2.2 start-up and release; nothing to do on POSIX (always true).
bool SocketsStartup();
void SocketsCleanup();

}  // namespace krdx::platform
