// The listening socket's queue of connections not yet accepted (the OS side in posix/ and win32/).
#pragma once

#include <cstdint>

namespace krdx::service {

// Sets the queue's length on a socket already listening; false when the system refused.
// The socket as a number wide enough for both systems' handles (Win64 sockets are 64-bit).
bool WidenListenQueue(std::intptr_t listeningSocket, int connections);

}  // namespace krdx::service
