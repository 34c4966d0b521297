// ADDRESS:PORT texts of the command line: the listening address and the server's.
#pragma once

#include <string>

namespace krdx::service {

struct HostPort {
  std::string host;  // without brackets: "127.0.0.1", "::1", "localhost"
  int port = 0;
};

// "127.0.0.1:18088", "[::1]:18088", "localhost:8080"; the port from 0 to 65535 when
// `allowZero`, else from 1. False for anything else.
bool ParseHostPort(const std::string& text, bool allowZero, HostPort& out);

// 127.0.0.0/8, ::1 and localhost: addresses that only this computer reaches.
bool IsLoopbackHost(const std::string& host);

// "scheme://host[:port]" with nothing after it, as browsers send in Origin.
bool IsOriginText(const std::string& text);

}  // namespace krdx::service
