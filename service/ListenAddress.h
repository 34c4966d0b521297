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

// An http:// or https:// origin as browsers write it in Origin: scheme and host in lower
// case, an IPv6 address in its short form, the port without leading zeros and left out
// when it is the scheme's default ("HTTPS://Desk.Example.org:443" is
// "https://desk.example.org"). False, with the reason in `error`, for any other text.
bool NormaliseOrigin(const std::string& text, std::string& origin, std::string& error);

// An http:// origin that only this computer serves (localhost, *.localhost, 127.0.0.0/8,
// [::1]): no one on the network can put a page of theirs there. Takes a normalised origin.
bool IsLoopbackOrigin(const std::string& origin);

}  // namespace krdx::service
