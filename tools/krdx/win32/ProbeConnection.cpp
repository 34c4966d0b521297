#include "ProbeConnection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace krdx::cli {
namespace {

// Windows Sockets started once for the process, never stopped.
bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Handle(intptr_t socket) { return static_cast<SOCKET>(socket); }

// select() rather than WSAPoll, which misses a refused connect on older Windows.
bool WaitFor(SOCKET socket, bool writing, int timeoutMs) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int count = writing ? select(0, nullptr, &ready, &failed, &wait)
                            : select(0, &ready, nullptr, &failed, &wait);
  return count > 0 && FD_ISSET(socket, &ready);
}

}  // namespace

ProbeConnection::ProbeConnection()
    : socket_(SocketsStarted() ? static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP))
                               : static_cast<intptr_t>(INVALID_SOCKET)) {}

ProbeConnection::~ProbeConnection() {
  if (Handle(socket_) != INVALID_SOCKET) closesocket(Handle(socket_));
}

bool ProbeConnection::Connect(const std::string& address, int port, int timeoutMs) {
  const SOCKET socket = Handle(socket_);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(port));
  if (socket == INVALID_SOCKET || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
    return false;
  }
  u_long nonBlocking = 1;
  ioctlsocket(socket, FIONBIO, &nonBlocking);
  if (connect(socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return true;
  return WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(socket, true, timeoutMs);
}

bool ProbeConnection::SendAll(const uint8_t* data, size_t size, int timeoutMs) {
  const SOCKET socket = Handle(socket_);
  while (size > 0) {
    if (!WaitFor(socket, true, timeoutMs)) return false;
    const int n = send(socket, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ProbeConnection::ReceiveAll(uint8_t* data, size_t size, int timeoutMs) {
  const SOCKET socket = Handle(socket_);
  while (size > 0) {
    if (!WaitFor(socket, false, timeoutMs)) return -1;
    const int n = recv(socket, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace krdx::cli
