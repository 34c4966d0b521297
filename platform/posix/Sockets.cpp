#include "platform/Sockets.h"

namespace krdx::platform {

bool SocketsStartup() { return true; }
void SocketsCleanup() {}

}  // namespace krdx::platform
