// BSD sockets behind the platform's TCP interface.
#include "platform/Sockets.h"

#include "platform/posix/SystemCalls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace krdx::platform {
namespace {

// Kept per thread like WSAGetLastError, so a later successful call cannot hide it.
thread_local int t_lastError = 0;

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// The address is already in network byte order and is stored as it is; only the port is swapped
// here.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);
  return peer;
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a vanished peer must not kill the host
#else
constexpr int kSendFlags = 0;
#endif

constexpr int32_t kDiscardPiece = 512;

// The outcome of a connect that was under way: 0 once connected, else its error (also
// kept for LastErrorWasNoBufferSpace).
int PendingError(SocketHandle socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (posix::Sys().GetSockOpt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    error = errno;
  }
  if (error != 0) t_lastError = error;
  return error;
}

}  // namespace

bool SocketsStartup() { return true; }
void SocketsCleanup() {}

uint32_t ParseDottedAddress(const char* text) {
  if (text == nullptr) return kNoAddress;
  return static_cast<uint32_t>(inet_addr(text));
}

SocketHandle CreateTcpSocket() {
#ifdef SOCK_CLOEXEC
  const int fd = posix::Sys().Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
  const int fd = posix::Sys().Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#endif
  if (fd < 0) {
    t_lastError = errno;
    return kInvalidSocket;
  }
#ifdef SO_NOSIGPIPE
  const int on = 1;
  posix::Sys().SetSockOpt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
}

void CloseSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) posix::Sys().Close(Fd(socket));
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
  const int flags = posix::Sys().Fcntl(Fd(socket), F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return posix::Sys().Fcntl(Fd(socket), F_SETFL, wanted) == 0;
}

bool StartConnect(SocketHandle socket, uint32_t address, uint16_t port) {
  const sockaddr_in peer = MakeAddress(address, port);
  if (posix::Sys().Connect(Fd(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    return true;
  }
  t_lastError = errno;
  return false;
}

int WaitWritable(SocketHandle socket, int64_t timeoutMicroseconds) {
  if (timeoutMicroseconds < 0) timeoutMicroseconds = 0;
  // poll rather than select: no FD_SETSIZE limit on the descriptor number. Round the
  // time-out up so that a short wait is not turned into none.
  const int64_t ms64 = (timeoutMicroseconds + 999) / 1000;
  const int ms = ms64 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms64);
  pollfd entry{};
  entry.fd = Fd(socket);
  entry.events = POLLOUT;
  for (;;) {
    const int ready = posix::Sys().Poll(&entry, 1, ms);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) {
      t_lastError = errno;
      return -1;
    }
  }
}

bool ConnectWithin(SocketHandle socket, uint32_t address, uint16_t port,
                   int64_t timeoutMicroseconds) {
  if (!SetNonBlocking(socket, true)) return false;
  const sockaddr_in peer = MakeAddress(address, port);
  bool connected =
      posix::Sys().Connect(Fd(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  // EINTR leaves a connect under way, as EINPROGRESS does.
  if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
    connected = WaitWritable(socket, timeoutMicroseconds) == 1 && PendingError(socket) == 0;
  } else if (!connected) {
    t_lastError = errno;
  }
  return SetNonBlocking(socket, false) && connected;
}

bool SetNoDelay(SocketHandle socket, bool on) {
  const int value = on ? 1 : 0;
  return posix::Sys().SetSockOpt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool SetReceiveBufferSize(SocketHandle socket, int32_t bytes) {
  const int value = bytes;
  return posix::Sys().SetSockOpt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0;
}

bool SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000u) * 1000u);
  return posix::Sys().SetSockOpt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) {
  for (;;) {
    const ssize_t sent =
        posix::Sys().Send(Fd(socket), data, static_cast<size_t>(length), kSendFlags);
    if (sent >= 0) return static_cast<int32_t>(sent);
    if (errno != EINTR) {
      t_lastError = errno;
      return -1;
    }
  }
}

int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) {
  for (;;) {
    const ssize_t got = posix::Sys().Recv(Fd(socket), buffer, static_cast<size_t>(length), 0);
    if (got >= 0) return static_cast<int32_t>(got);
    if (errno != EINTR) {
      t_lastError = errno;
      return -1;
    }
  }
}

int32_t DiscardReceived(SocketHandle socket, int32_t limit) {
  uint8_t scrap[kDiscardPiece];
  int32_t dropped = 0;
  while (dropped < limit) {
    const int32_t room = limit - dropped;
    const size_t want = room < kDiscardPiece ? static_cast<size_t>(room) : sizeof scrap;
    const ssize_t got = posix::Sys().Recv(Fd(socket), scrap, want, MSG_DONTWAIT);
    if (got > 0) {
      dropped += static_cast<int32_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // nothing more queued (EAGAIN), the peer's end of stream, or a failure
  }
  return dropped;
}

// Success does not clear the stored code, so ask only right after a failure. The option setters
// and SetNonBlocking do not store theirs.
bool LastErrorWasNoBufferSpace() { return t_lastError == ENOBUFS; }

}  // namespace krdx::platform
