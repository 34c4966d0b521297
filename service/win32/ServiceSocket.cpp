#include "service/ServiceSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace krdx::service::net {
namespace {

SOCKET Sock(SocketHandle socket) { return static_cast<SOCKET>(socket); }

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

std::string ErrorText(int code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = text != nullptr ? text : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

std::string PeerText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto copy = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    inet_ntop(AF_INET, &copy, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    auto copy = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    inet_ntop(AF_INET6, &copy, text, sizeof text);
  }
  return text;
}

int BoundPort(SOCKET s) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

bool WouldBlock() {
  const int code = WSAGetLastError();
  return code == WSAEWOULDBLOCK || code == WSAEINTR;
}

}  // namespace

SocketHandle OpenListener(const std::string& host, int port, int backlog, int& boundPort,
                          ListenFailure& failure, std::string& reason) {
  StartWinsock();
  failure = ListenFailure::kOther;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    reason = ErrorText(status);
    return kNoSocket;
  }
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    // Without it another program could bind the same port with SO_REUSEADDR and take
    // connections meant for the service.
    const BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || ::listen(s, backlog) != 0 ||
        !MakeNonBlocking(s)) {
      const int code = WSAGetLastError();
      failure = code == WSAEADDRINUSE || code == WSAEACCES ? ListenFailure::kAddressInUse
                                                           : ListenFailure::kOther;
      reason = ErrorText(code);
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) return kNoSocket;
  failure = ListenFailure::kNone;
  boundPort = BoundPort(s);
  return static_cast<SocketHandle>(s);
}

SocketHandle Accept(SocketHandle listener, std::string& peerAddress) {
  sockaddr_storage address{};
  int length = sizeof address;
  const SOCKET s = ::accept(Sock(listener), reinterpret_cast<sockaddr*>(&address), &length);
  if (s == INVALID_SOCKET) return kNoSocket;
  MakeNonBlocking(s);
  const BOOL yes = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  peerAddress = PeerText(address);
  return static_cast<SocketHandle>(s);
}

std::string LocalAddress(SocketHandle socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return PeerText(address);
}

long Receive(SocketHandle socket, char* buffer, size_t size) {
  const int n = ::recv(Sock(socket), buffer, static_cast<int>(size), 0);
  if (n >= 0) return n;
  return WouldBlock() ? kWouldBlock : kFailed;
}

long Send(SocketHandle socket, const char* data, size_t size) {
  const int n = ::send(Sock(socket), data, static_cast<int>(size), 0);
  if (n >= 0) return n;
  return WouldBlock() ? kWouldBlock : kFailed;
}

void ShutdownSending(SocketHandle socket) { ::shutdown(Sock(socket), SD_SEND); }

void Close(SocketHandle socket) {
  if (socket != kNoSocket) closesocket(Sock(socket));
}

bool WaitAny(std::vector<Watch>& watches, int timeoutMs) {
  std::vector<WSAPOLLFD> polled(watches.size());
  for (size_t i = 0; i < watches.size(); ++i) {
    polled[i].fd = Sock(watches[i].socket);
    polled[i].events = static_cast<short>(POLLRDNORM | (watches[i].wantWrite ? POLLWRNORM : 0));
  }
  const int ready = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
  if (ready == SOCKET_ERROR) return false;
  for (size_t i = 0; i < watches.size(); ++i) {
    const short events = ready > 0 ? polled[i].revents : 0;
    watches[i].readable = (events & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    watches[i].writable = (events & POLLWRNORM) != 0;
  }
  return true;
}

bool WaitWritable(SocketHandle socket, int timeoutMs) {
  WSAPOLLFD polled{Sock(socket), POLLWRNORM, 0};
  return WSAPoll(&polled, 1, timeoutMs) == 1 && (polled.revents & POLLWRNORM) != 0 &&
         (polled.revents & (POLLERR | POLLHUP)) == 0;
}

bool PeerGone(SocketHandle socket) {
  WSAPOLLFD polled{Sock(socket), POLLRDNORM, 0};
  if (WSAPoll(&polled, 1, 0) != 1) return false;
  if ((polled.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte = 0;
  return ::recv(Sock(socket), &byte, 1, MSG_PEEK) == 0;
}

// WSAPoll watches sockets only: the wake-up is a loopback UDP socket that sends to itself.
Wakeup::Wakeup() {
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    closesocket(s);
    return;
  }
  MakeNonBlocking(s);
  receiving_ = sending_ = static_cast<SocketHandle>(s);
}

Wakeup::~Wakeup() { Close(receiving_); }

void Wakeup::Signal() {
  const char byte = 1;
  ::send(Sock(sending_), &byte, 1, 0);
}

void Wakeup::Drain() {
  char bytes[64];
  while (::recv(Sock(receiving_), bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace krdx::service::net
