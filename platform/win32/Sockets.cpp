#include "platform/Sockets.h"

#include <winsock2.h>

namespace krdx::platform {

bool SocketsStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SocketsCleanup() { WSACleanup(); }

}  // namespace krdx::platform
