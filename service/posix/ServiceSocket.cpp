#include "service/ServiceSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krdx::service::net {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string PeerText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

int BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

}  // namespace

SocketHandle OpenListener(const std::string& host, int port, int backlog, int& boundPort,
                          ListenFailure& failure, std::string& reason) {
  failure = ListenFailure::kOther;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    reason = gai_strerror(status);
    return kNoSocket;
  }
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR only lets a restarted service bind beside its old connections in
    // TIME_WAIT: on Linux and the BSDs it never lets a second listener in (SO_REUSEPORT would).
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0 ||
        !MakeNonBlocking(fd)) {
      failure = errno == EADDRINUSE ? ListenFailure::kAddressInUse : ListenFailure::kOther;
      reason = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return kNoSocket;
  failure = ListenFailure::kNone;
  boundPort = BoundPort(fd);
  return fd;
}

SocketHandle Accept(SocketHandle listener, std::string& peerAddress) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  const int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // small answers go out at once
  peerAddress = PeerText(address);
  return fd;
}

std::string LocalAddress(SocketHandle socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return PeerText(address);
}

long Receive(SocketHandle socket, char* buffer, size_t size) {
  const ssize_t n = ::recv(Fd(socket), buffer, size, 0);
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

long Send(SocketHandle socket, const char* data, size_t size) {
  const ssize_t n = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

void ShutdownSending(SocketHandle socket) { ::shutdown(Fd(socket), SHUT_WR); }

void Close(SocketHandle socket) {
  if (socket != kNoSocket) ::close(Fd(socket));
}

bool WaitAny(std::vector<Watch>& watches, int timeoutMs) {
  std::vector<pollfd> polled(watches.size());
  for (size_t i = 0; i < watches.size(); ++i) {
    polled[i].fd = Fd(watches[i].socket);
    polled[i].events = static_cast<short>(POLLIN | (watches[i].wantWrite ? POLLOUT : 0));
  }
  const int ready = ::poll(polled.data(), polled.size(), timeoutMs);
  if (ready < 0 && errno != EINTR) return false;
  for (size_t i = 0; i < watches.size(); ++i) {
    const short events = ready > 0 ? polled[i].revents : 0;
    watches[i].readable = (events & (POLLIN | POLLHUP | POLLERR)) != 0;
    watches[i].writable = (events & POLLOUT) != 0;
  }
  return true;
}

bool WaitWritable(SocketHandle socket, int timeoutMs) {
  pollfd polled{Fd(socket), POLLOUT, 0};
  return ::poll(&polled, 1, timeoutMs) == 1 && (polled.revents & POLLOUT) != 0 &&
         (polled.revents & (POLLERR | POLLHUP)) == 0;
}

bool PeerGone(SocketHandle socket) {
  pollfd polled{Fd(socket), POLLIN | POLLRDHUP, 0};
  if (::poll(&polled, 1, 0) != 1) return false;
  if ((polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
  char byte = 0;
  return ::recv(Fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

Wakeup::Wakeup() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    receiving_ = ends[0];
    sending_ = ends[1];
  }
}

Wakeup::~Wakeup() {
  Close(receiving_);
  Close(sending_);
}

void Wakeup::Signal() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(Fd(sending_), &byte, 1);  // a full pipe wakes anyway
}

void Wakeup::Drain() {
  char bytes[64];
  while (::read(Fd(receiving_), bytes, sizeof bytes) > 0) {
  }
}

}  // namespace krdx::service::net
