// The listening socket's queue of connections not yet accepted (the OS side in posix/).
#pragma once

namespace krdx::service {

// Sets the queue's length on a socket already listening; false when the system refused.
bool WidenListenQueue(int listeningSocket, int connections);

}  // namespace krdx::service
