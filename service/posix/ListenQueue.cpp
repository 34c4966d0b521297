#include "service/ListenQueue.h"

#include <sys/socket.h>

namespace krdx::service {

bool WidenListenQueue(std::intptr_t listeningSocket, int connections) {
  // Listening again on a listening socket only changes its backlog (Linux and the BSDs).
  return ::listen(static_cast<int>(listeningSocket), connections) == 0;
}

}  // namespace krdx::service
