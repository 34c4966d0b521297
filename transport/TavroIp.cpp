// Blocking TCP client over the platform's sockets: a bounded non-blocking probe first,
// then the real connection, bounded by the same time-out.
#include "transport/TavroIp.h"

#include <cstdio>

#include "platform/Clock.h"

namespace krdx {
namespace {

constexpr int kNoBufferRetries = 11;        // the twelfth such failure in a row gives up
constexpr uint32_t kNoBufferPauseMs = 10;
constexpr int32_t kReceiveBufferBytes = 1048576;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kMillisecondsPerSecond = 1000;

uint16_t WirePort(int32_t port) { return static_cast<uint16_t>(port); }  // as htons takes it

constexpr int32_t kHighestPort = 65535;

// A host or port that cannot name a peer is refused outright rather than reported as a
// connection that does not exist; a port above 65535 would otherwise wrap to another one.
bool UsablePeer(const char* host, int32_t port) {
  return host != nullptr && host[0] != '\0' && port > 0 && port <= kHighestPort;
}

// A receive time-out of 0 would mean none at all: a silent peer would hold the caller for
// ever. A time-out of 0 or less therefore gives the shortest one, a second.
constexpr uint32_t kShortestReceiveTimeoutMs = 1000;

uint32_t ReceiveTimeoutMs(int32_t timeoutSeconds) {
  if (timeoutSeconds <= 0) return kShortestReceiveTimeoutMs;
  const int64_t ms = static_cast<int64_t>(timeoutSeconds) * kMillisecondsPerSecond;
  return ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

}  // namespace

CTavroIp::CTavroIp() : m_socket(platform::kInvalidSocket), m_connected(0) {
  m_startedUp = platform::SocketsStartup();
}

CTavroIp::~CTavroIp() {
  Close();
  if (m_startedUp) platform::SocketsCleanup();
}

bool CTavroIp::Connect(const char* host, int32_t port, int32_t timeoutSeconds) {
  if (m_socket != platform::kInvalidSocket) return true;  // an open connection stays as is
  if (!UsablePeer(host, port)) return false;

  const uint32_t address = platform::ParseDottedAddress(host);
  m_socket = platform::CreateTcpSocket();
  if (m_socket == platform::kInvalidSocket) return false;

  const int64_t waitMicroseconds = static_cast<int64_t>(timeoutSeconds) * kMicrosecondsPerSecond;
  if (!ProbeConnect(host, port, waitMicroseconds)) {
    platform::CloseSocket(m_socket);
    m_socket = platform::kInvalidSocket;
    return false;
  }
  // The probe's connection may have taken the peer's last place in its listen queue: the
  // real one waits no longer than the probe did.
  if (!platform::ConnectWithin(m_socket, address, WirePort(port), waitMicroseconds)) {
    Close();
    return false;
  }
  platform::SetNoDelay(m_socket, true);
  platform::SetReceiveBufferSize(m_socket, kReceiveBufferBytes);
  platform::SetReceiveTimeout(m_socket, ReceiveTimeoutMs(timeoutSeconds));
  m_connected = 1;
  return true;
}

int32_t CTavroIp::Send(const uint8_t* data, int32_t length) {
  if (data == nullptr || m_socket == platform::kInvalidSocket || length < 0) return -1;
  int32_t done = 0;
  int failures = 0;
  while (done < length) {
    const int32_t sent = platform::SendSome(m_socket, data + done, length - done);
    if (sent > 0) {
      done += sent;
      failures = 0;
      continue;
    }
    if (sent < 0 && platform::LastErrorWasNoBufferSpace() && failures < kNoBufferRetries) {
      ++failures;
      platform::SleepMs(kNoBufferPauseMs);
      continue;
    }
    return -1;
  }
  return length;
}

int32_t CTavroIp::Receive(uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || m_socket == platform::kInvalidSocket || length < 0) return -1;
  int32_t done = 0;
  int failures = 0;
  while (done < length) {
    const int32_t got = platform::ReceiveSome(m_socket, buffer + done, length - done);
    if (got > 0) {
      done += got;
      failures = 0;
      continue;
    }
    // 0 is the peer closing; a time-out or any other error ends the read as well.
    if (got < 0 && platform::LastErrorWasNoBufferSpace() && failures < kNoBufferRetries) {
      ++failures;
      platform::SleepMs(kNoBufferPauseMs);
      continue;
    }
    return -1;
  }
  return length;
}

void CTavroIp::DropUnread() {
  // The socket holds at most its receive buffer; a peer that keeps sending cannot hold us.
  if (m_socket != platform::kInvalidSocket) platform::DiscardReceived(m_socket, kReceiveBufferBytes);
}

void CTavroIp::Close() {
  m_connected = 0;
  if (m_socket != platform::kInvalidSocket) {
    platform::CloseSocket(m_socket);
    m_socket = platform::kInvalidSocket;
  }
}

bool IsDottedQuad(const char* text) {
  if (text == nullptr) return false;
  int part[4] = {};
  if (std::sscanf(text, "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]) != 4) return false;
  for (int value : part) {
    if (static_cast<uint32_t>(value) > 255u) return false;  // negative parts fail here too
  }
  return true;
}

bool ProbeConnect(const char* host, int32_t port, int64_t timeoutMicroseconds) {
  if (!platform::SocketsStartup()) return false;
  bool reachable = false;
  const uint32_t address = platform::ParseDottedAddress(host);
  const platform::SocketHandle probe = platform::CreateTcpSocket();
  if (probe != platform::kInvalidSocket) {
    platform::SetNonBlocking(probe, true);
    reachable = platform::StartConnect(probe, address, WirePort(port)) ||
                platform::WaitWritable(probe, timeoutMicroseconds) == 1;
    platform::CloseSocket(probe);
  }
  platform::SocketsCleanup();
  return reachable;
}

}  // namespace krdx
