// Pieces the fuzz targets share: reader answer frames built for a given command, server
// link replies, and a loopback peer that plays back bytes taken from the fuzz input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "reader/FrameConstants.h"
#include "tests/reader/ScriptedPipe.h"
#include "tests/support/Loopback.h"

namespace krdx::fuzz {

using Bytes = std::vector<uint8_t>;

// memcpy that takes an empty source (whose data() may be null) as nothing to do.
inline void CopyBytes(void* to, const Bytes& from, size_t offset, size_t count) {
  if (count != 0) std::memcpy(to, from.data() + offset, count);
}

// The key of a command frame: bytes 1 to 4, low byte first.
inline uint32_t CommandKey(const uint8_t* frame) {
  return static_cast<uint32_t>(frame[1]) | static_cast<uint32_t>(frame[2]) << 8 |
         static_cast<uint32_t>(frame[3]) << 16 | static_cast<uint32_t>(frame[4]) << 24;
}

// A well-formed answer frame to the command with `key`, as the reader masks it (the tests'
// reader-side encoder); data is cut at the 251 bytes an answer can carry.
inline Bytes AnswerFrame(uint32_t key, uint8_t sequence, uint8_t status, Bytes data) {
  if (data.size() > 251) data.resize(251);
  return krdx::testing::EncodeAnswer(key, sequence, status, data);
}

// One answer to a command, as the fuzz input chooses it: mostly well-formed frames with
// fuzzed contents (so that the command's own parsing is reached), sometimes raw bytes.
inline Bytes ChooseAnswer(FuzzedDataProvider& in, uint32_t key, bool* raw) {
  const uint8_t kind = in.ConsumeIntegral<uint8_t>();
  *raw = (kind & 3) == 3;
  if (*raw) return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
  const uint8_t sequence = in.ConsumeIntegral<uint8_t>();
  const uint8_t status = (kind & 4) != 0 ? in.ConsumeIntegral<uint8_t>() : 0;
  const size_t length = in.ConsumeIntegralInRange<size_t>(0, 251);
  return AnswerFrame(key, sequence, status, in.ConsumeBytes<uint8_t>(length));
}

// A server link reply: length (4, whole message), key (8, in clear), type, 3 reserved
// bytes, payload; bytes from offset 12 masked with the key.
inline Bytes ServerReply(uint8_t type, const Bytes& payload, const uint8_t key[8]) {
  Bytes message(16, 0);
  const uint32_t length = static_cast<uint32_t>(16 + payload.size());
  for (int i = 0; i < 4; ++i) message[i] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(message.data() + 4, key, 8);
  message[12] = type;
  message.insert(message.end(), payload.begin(), payload.end());
  for (size_t i = 0; 12 + i < message.size(); ++i) {
    message[12 + i] ^= static_cast<uint8_t>(key[i % 8] ^ (i & 0xFF));
  }
  return message;
}

// A listening socket on 127.0.0.1 at a free port, kept for the whole fuzzing run.
inline int ListenLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

using testsupport::SendAll;

// Reads whatever one recv gives within timeoutMs; empty on end of stream or time-out.
inline Bytes ReadSome(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return {};
  uint8_t buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return {};
  return Bytes(buffer, buffer + n);
}

// The peer's side of one accepted connection, on a thread of the peer: `serve` talks on
// the descriptor; the peer closes it afterwards.
class LoopbackPeer {
 public:
  using Serve = std::function<void(int fd)>;

  // Accepts connections on `listenFd` and hands each one to `serve` until Stop().
  LoopbackPeer(int listenFd, Serve serve)
      : listenFd_(listenFd), serve_(std::move(serve)), thread_([this] { Run(); }) {}
  ~LoopbackPeer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      serve_(fd);
      close(fd);
    }
  }

  int listenFd_;
  Serve serve_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace krdx::fuzz
