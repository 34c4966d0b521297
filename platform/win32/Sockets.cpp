// Windows Sockets 2 behind the platform's TCP interface.
#include "platform/Sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace krdx::platform {
namespace {

// Wraps Winsock calls and turns their results into the platform's handles, booleans and counts.
// SocketsStartup has to succeed before the socket calls work, and SocketsCleanup balances it. For
// a connect with a time limit, a caller makes the socket non-blocking, calls StartConnect and then
// asks WaitWritable for the outcome; ConnectBlocking does it in one step. Addresses are in network
// byte order, ports in host order.
SOCKET Raw(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// The address goes in unchanged because ParseDottedAddress already yields network order; only the
// port is converted, 12345 (0x3039) being stored as bytes 30 39.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);
  return peer;
}

constexpr int32_t kDiscardPiece = 512;

// The outcome of a connect that was under way: 0 once connected, else its error.
int PendingError(SocketHandle socket) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(Raw(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return WSAGetLastError();
  }
  return error;
}

}  // namespace

// Winsock counts successful startups per process, so each one needs its own SocketsCleanup.
bool SocketsStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SocketsCleanup() { WSACleanup(); }

uint32_t ParseDottedAddress(const char* text) {
  if (text == nullptr) return kNoAddress;
  return static_cast<uint32_t>(inet_addr(text));
}

SocketHandle CreateTcpSocket() {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

void CloseSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) closesocket(Raw(socket));
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  return ioctlsocket(Raw(socket), FIONBIO, &mode) == 0;
}

// On a non-blocking socket false is the usual result, since the connect is still under way;
// WaitWritable tells how it ended.
bool StartConnect(SocketHandle socket, uint32_t address, uint16_t port) {
  const sockaddr_in peer = MakeAddress(address, port);
  return ::connect(Raw(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

// Returns 1 when writable, 0 on time-out and -1 on failure; a negative time-out becomes a plain
// poll.
int WaitWritable(SocketHandle socket, int64_t timeoutMicroseconds) {
  if (timeoutMicroseconds < 0) timeoutMicroseconds = 0;
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(Raw(socket), &writable);
  // Windows reports a connect that failed in the exception set, not as writable: watching
  // it too ends a refused probe at once instead of after the whole time-out.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(Raw(socket), &failed);
  timeval limit{};
  limit.tv_sec = static_cast<long>(timeoutMicroseconds / 1000000);
  limit.tv_usec = static_cast<long>(timeoutMicroseconds % 1000000);
  const int ready = select(0, nullptr, &writable, &failed, &limit);
  if (ready < 0 || FD_ISSET(Raw(socket), &failed)) return -1;
  return ready > 0 ? 1 : 0;
}

bool ConnectWithin(SocketHandle socket, uint32_t address, uint16_t port,
                   int64_t timeoutMicroseconds) {
  if (!SetNonBlocking(socket, true)) return false;
  const sockaddr_in peer = MakeAddress(address, port);
  bool connected =
      ::connect(Raw(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    connected = WaitWritable(socket, timeoutMicroseconds) == 1 && PendingError(socket) == 0;
  }
  return SetNonBlocking(socket, false) && connected;
}

bool SetNoDelay(SocketHandle socket, bool on) {
  const BOOL value = on ? TRUE : FALSE;
  return setsockopt(Raw(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

bool SetReceiveBufferSize(SocketHandle socket, int32_t bytes) {
  return setsockopt(Raw(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                    sizeof bytes) == 0;
}

bool SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds) {
  const DWORD value = milliseconds;  // Windows takes the time-out as a DWORD of milliseconds
  return setsockopt(Raw(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) {
  const int sent = ::send(Raw(socket), reinterpret_cast<const char*>(data), length, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// 0 means the peer closed the connection in order, while -1 covers errors, a receive time-out
// included.
int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) {
  const int received = ::recv(Raw(socket), reinterpret_cast<char*>(buffer), length, 0);
  return received == SOCKET_ERROR ? -1 : received;
}

// recv blocks on an empty socket in blocking mode: ask first how much is queued, and take no
// more than that.
int32_t DiscardReceived(SocketHandle socket, int32_t limit) {
  char scrap[kDiscardPiece];
  int32_t dropped = 0;
  while (dropped < limit) {
    u_long queued = 0;
    if (ioctlsocket(Raw(socket), FIONREAD, &queued) != 0 || queued == 0) break;
    int32_t want = limit - dropped;
    if (want > kDiscardPiece) want = kDiscardPiece;
    if (static_cast<u_long>(want) > queued) want = static_cast<int32_t>(queued);
    const int got = ::recv(Raw(socket), scrap, want, 0);
    if (got <= 0) break;
    dropped += got;
  }
  return dropped;
}

// Call it right after the failing call, before another Winsock call replaces the thread's last
// error.
bool LastErrorWasNoBufferSpace() { return WSAGetLastError() == WSAENOBUFS; }

}  // namespace krdx::platform
