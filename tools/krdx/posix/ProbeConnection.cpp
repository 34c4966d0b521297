#include "ProbeConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace krdx::cli {
namespace {

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd waiting{fd, events, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

}  // namespace

ProbeConnection::ProbeConnection() : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

ProbeConnection::~ProbeConnection() {
  if (socket_ >= 0) close(static_cast<int>(socket_));
}

bool ProbeConnection::Connect(const std::string& address, int port, int timeoutMs) {
  const int fd = static_cast<int>(socket_);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return true;
  if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, timeoutMs)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool ProbeConnection::SendAll(const uint8_t* data, size_t size, int timeoutMs) {
  const int fd = static_cast<int>(socket_);
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, timeoutMs)) return false;
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ProbeConnection::ReceiveAll(uint8_t* data, size_t size, int timeoutMs) {
  const int fd = static_cast<int>(socket_);
  while (size > 0) {
    if (!WaitFor(fd, POLLIN, timeoutMs)) return -1;
    const ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace krdx::cli
