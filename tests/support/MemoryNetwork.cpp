#include "tests/support/MemoryNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace krdx::testsupport {
namespace {

// A receive time-out of 0 is none at all: the call would wait for ever. The network
// cannot wait for ever, so it fails such a read after an hour of virtual time.
constexpr uint64_t kForeverMs = 3600u * 1000u;

int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

void MemoryConnection::Send(const uint8_t* data, size_t size) {
  if (size != 0 && !peerClosed_) toClient_.emplace_back(data, data + size);
}

MemoryNetwork::Endpoint* MemoryNetwork::Find(int fd) {
  auto it = sockets_.find(fd);
  return it != sockets_.end() ? &it->second : nullptr;
}

int MemoryNetwork::Socket(int domain, int type, int protocol) {
  if (domain != AF_INET) return SystemCalls::Socket(domain, type, protocol);
  const int fd = nextDescriptor_++;
  sockets_[fd] = {};
  return fd;
}

int MemoryNetwork::Close(int fd) {
  Endpoint* socket = Find(fd);
  if (socket == nullptr) return SystemCalls::Close(fd);
  if (socket->connection) {
    socket->connection->clientClosed_ = true;
    socket->peer->Closed(*socket->connection);
  }
  sockets_.erase(fd);
  return 0;
}

int MemoryNetwork::Fcntl(int fd, int command, int argument) {
  Endpoint* socket = Find(fd);
  if (socket == nullptr) return SystemCalls::Fcntl(fd, command, argument);
  if (command == F_GETFL) return socket->flags;
  if (command == F_SETFL) {
    socket->flags = argument;
    return 0;
  }
  return Fail(EINVAL);
}

int MemoryNetwork::Connect(int fd, const sockaddr* address, socklen_t length) {
  Endpoint* socket = Find(fd);
  if (socket == nullptr) return SystemCalls::Connect(fd, address, length);
  if (socket->connection) return Fail(EISCONN);
  if (socket->synSent) return Fail(EALREADY);
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return Fail(EINVAL);
  sockaddr_in peerAddress{};
  std::memcpy(&peerAddress, address, sizeof peerAddress);
  auto listener = listeners_.find(ntohs(peerAddress.sin_port));
  if (listener == listeners_.end()) {
    socket->refused = true;
    return Fail(ECONNREFUSED);
  }
  auto places = queuePlaces_.find(ntohs(peerAddress.sin_port));
  if (places != queuePlaces_.end() && places->second == 0) {
    // The queue is full: the SYNs go unanswered.
    if ((socket->flags & O_NONBLOCK) != 0) {
      socket->synSent = true;
      return Fail(EINPROGRESS);
    }
    now_ += kSynSentGiveUpMs;
    return Fail(ETIMEDOUT);
  }
  if (places != queuePlaces_.end()) --places->second;  // the place stays taken
  socket->peer = listener->second;
  socket->connection = std::make_shared<MemoryConnection>();
  socket->connection->number_ = ++accepted_;
  socket->peer->Accepted(*socket->connection);
  return 0;
}

int MemoryNetwork::SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
  Endpoint* socket = Find(fd);
  if (socket == nullptr) return SystemCalls::SetSockOpt(fd, level, name, value, length);
  if (level == SOL_SOCKET && name == SO_RCVTIMEO && length >= static_cast<socklen_t>(sizeof(timeval))) {
    timeval limit{};
    std::memcpy(&limit, value, sizeof limit);
    socket->receiveTimeoutMs = static_cast<uint64_t>(limit.tv_sec) * 1000u +
                               static_cast<uint64_t>(limit.tv_usec) / 1000u;
  }
  return 0;
}

int MemoryNetwork::GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) {
  Endpoint* socket = Find(fd);
  if (socket == nullptr) return SystemCalls::GetSockOpt(fd, level, name, value, length);
  if (level != SOL_SOCKET || name != SO_ERROR || *length < static_cast<socklen_t>(sizeof(int))) {
    return Fail(ENOPROTOOPT);
  }
  const int error = socket->refused ? ECONNREFUSED : 0;
  std::memcpy(value, &error, sizeof error);
  *length = sizeof error;
  return 0;
}

short MemoryNetwork::Ready(const Endpoint& socket, short events) const {
  if (socket.refused) return static_cast<short>((events & POLLOUT) | POLLERR | POLLHUP);
  if (!socket.connection) return 0;
  short ready = static_cast<short>(events & POLLOUT);
  if ((events & POLLIN) != 0 && (!socket.connection->toClient_.empty() || socket.connection->peerClosed_)) {
    ready = static_cast<short>(ready | POLLIN);
  }
  return ready;
}

int MemoryNetwork::Poll(pollfd* entries, nfds_t count, int timeoutMs) {
  if (count != 1 || Find(entries[0].fd) == nullptr) return SystemCalls::Poll(entries, count, timeoutMs);
  entries[0].revents = Ready(*Find(entries[0].fd), entries[0].events);
  if (entries[0].revents != 0) return 1;
  now_ += timeoutMs < 0 ? kForeverMs : static_cast<uint64_t>(timeoutMs);
  return 0;
}

ssize_t MemoryNetwork::Send(int fd, const void* data, size_t length, int flags) {
  Endpoint* socket = Find(fd);
  if (socket == nullptr) return SystemCalls::Send(fd, data, length, flags);
  if (!socket->connection) return Fail(ENOTCONN);
  // The peer may close the socket's connection while it reads; keep it alive meanwhile.
  const std::shared_ptr<MemoryConnection> connection = socket->connection;
  socket->peer->Received(*connection, static_cast<const uint8_t*>(data), length);
  return static_cast<ssize_t>(length);
}

ssize_t MemoryNetwork::Recv(int fd, void* buffer, size_t length, int flags) {
  Endpoint* socket = Find(fd);
  if (socket == nullptr) return SystemCalls::Recv(fd, buffer, length, flags);
  if (!socket->connection) return Fail(ENOTCONN);
  MemoryConnection& connection = *socket->connection;
  if (connection.toClient_.empty()) {
    if (connection.peerClosed_) return 0;
    if ((socket->flags & O_NONBLOCK) == 0 && (flags & MSG_DONTWAIT) == 0) {
      now_ += socket->receiveTimeoutMs != 0 ? socket->receiveTimeoutMs : kForeverMs;
    }
    return Fail(EAGAIN);
  }
  const Bytes& front = connection.toClient_.front();
  const size_t count = std::min(length, front.size() - connection.frontTaken_);
  std::memcpy(buffer, front.data() + connection.frontTaken_, count);
  connection.frontTaken_ += count;
  if (connection.frontTaken_ == front.size()) {
    connection.toClient_.pop_front();
    connection.frontTaken_ = 0;
  }
  return static_cast<ssize_t>(count);
}

}  // namespace krdx::testsupport
