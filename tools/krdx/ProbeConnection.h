// The TCP connection of the server probe, each step bounded by a time-out (BSD sockets or
// Windows Sockets 2, in posix/ and win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krdx::cli {

class ProbeConnection {
 public:
  ProbeConnection();
  ~ProbeConnection();
  ProbeConnection(const ProbeConnection&) = delete;
  ProbeConnection& operator=(const ProbeConnection&) = delete;

  // address: dotted IPv4. False when refused or not accepted within the time-out.
  bool Connect(const std::string& address, int port, int timeoutMs);
  bool SendAll(const uint8_t* data, size_t size, int timeoutMs);
  // 1: all `size` bytes; 0: the peer closed first; -1: time-out or error.
  int ReceiveAll(uint8_t* data, size_t size, int timeoutMs);

 private:
  intptr_t socket_;
};

}  // namespace krdx::cli
