#include "ServerProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace krdx::cli {
namespace {

// The server link's numbers: a request is length(4) key(8) type(1) reserved(3)
// cardNumber(8); an answer length(4) key(8) type(1) reserved(3) payload. Bytes from 12 on
// are masked with the key.
constexpr uint8_t kStatusQuestion = 70;
constexpr uint8_t kBusyAnswer = 50;
constexpr size_t kRequestSize = 24;
constexpr uint32_t kAnswerHeaderSize = 16;
constexpr uint32_t kLargestAnswerBody = 8192;
constexpr size_t kMaskStart = 12;
constexpr size_t kKeyOffset = 4;

void Mask(uint8_t* message, size_t length) {
  const uint8_t* key = message + kKeyOffset;
  for (size_t i = 0; kMaskStart + i < length; ++i) {
    message[kMaskStart + i] ^= static_cast<uint8_t>(key[i % 8] ^ (i & 0xFF));
  }
}

// The file descriptor closes with the object.
struct Socket {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd waiting{fd, events, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

bool Connect(int fd, const std::string& address, int port, int timeoutMs) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return true;
  if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, timeoutMs)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool SendAll(int fd, const uint8_t* data, size_t size, int timeoutMs) {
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

// 1: all `size` bytes; 0: the peer closed first; -1: time-out or error.
int ReceiveAll(int fd, uint8_t* data, size_t size, int timeoutMs) {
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

ServerProbe Malformed(const std::string& detail) {
  return {ServerProbeResult::kMalformed, detail};
}

}  // namespace

ServerProbe ProbeServer(const std::string& address, int port, int timeoutSeconds) {
  const int timeoutMs = timeoutSeconds * 1000;
  Socket socket;
  if (socket.fd < 0 || !Connect(socket.fd, address, port, timeoutMs)) return {};

  // An empty card number: the status question does not look at it.
  uint8_t request[kRequestSize] = {kRequestSize, 0, 0, 0, 'k', 'r', 'd', 'x', 'd', 'o', 'c', '!',
                                   kStatusQuestion};
  Mask(request, kRequestSize);
  if (!SendAll(socket.fd, request, kRequestSize, timeoutMs)) {
    return {ServerProbeResult::kSilent, ""};
  }
  uint8_t head[4];
  const int got = ReceiveAll(socket.fd, head, sizeof head, timeoutMs);
  if (got < 0) return {ServerProbeResult::kSilent, ""};
  if (got == 0) return Malformed("it closed the connection without an answer");
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | head[i];  // little-endian
  if (length <= kAnswerHeaderSize || length - 4 > kLargestAnswerBody) {
    return Malformed("its answer's length word reads " + std::to_string(length) + ", not 17 to " +
                     std::to_string(kLargestAnswerBody + 4));
  }
  std::vector<uint8_t> answer(length);
  std::copy(head, head + 4, answer.begin());
  if (ReceiveAll(socket.fd, answer.data() + 4, length - 4, timeoutMs) != 1) {
    return Malformed("its answer ended before the " + std::to_string(length) +
                     " bytes its length word announced");
  }
  Mask(answer.data(), answer.size());
  if (answer[kMaskStart] == kBusyAnswer) return {ServerProbeResult::kBusy, ""};
  return {answer[kAnswerHeaderSize] == 0 ? ServerProbeResult::kLocked : ServerProbeResult::kReady,
          ""};
}

}  // namespace krdx::cli
