#include "service/ListenQueue.h"

namespace krdx::service {

bool WidenListenQueue(std::intptr_t, int) {
  // Winsock keeps the first backlog of a listening socket: listening again succeeds and
  // changes nothing, so say that the queue stays as it was.
  return false;
}

}  // namespace krdx::service
