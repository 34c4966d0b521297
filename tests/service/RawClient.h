// Requests written byte for byte on a loopback socket, for what an HTTP client library
// would never send: the exact answer, and whether the service then closed the connection.
#pragma once

#include <cstdint>
#include <string>

namespace krdx::test {

struct RawAnswer {
  std::string text;     // everything the service sent
  bool closed = false;  // it closed the connection within the wait
  int Status() const;   // from the status line, 0 when there is none
};

// Sends `bytes` from `fromAddress` (any 127.x.y.z) and reads until the service closes the
// connection or `waitMs` passes without a byte.
RawAnswer Exchange(uint16_t port, const std::string& bytes, int waitMs = 3000,
                   const std::string& fromAddress = "127.0.0.1");

// A connection from `fromAddress` to the service, or -1.
int ConnectFrom(uint16_t port, const std::string& fromAddress);

// "Host: 127.0.0.1:PORT\r\n".
std::string HostLine(int port);

}  // namespace krdx::test
