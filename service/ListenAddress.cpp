#include "service/ListenAddress.h"

#include <cctype>

#include "service/SocketHeaders.h"

namespace krdx::service {
namespace {

bool ParsePort(const std::string& digits, bool allowZero, int& port) {
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const int value = std::stoi(digits);
  if (value > 65535 || (value == 0 && !allowZero)) return false;
  port = value;
  return true;
}

}  // namespace

bool ParseHostPort(const std::string& text, bool allowZero, HostPort& out) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    in6_addr address{};
    if (inet_pton(AF_INET6, host.c_str(), &address) != 1) return false;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    in_addr address{};
    if (host != "localhost" && inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  }
  if (!ParsePort(port, allowZero, out.port)) return false;
  out.host = host;
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

bool IsOriginText(const std::string& text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos || scheme == 0) return false;
  const std::string rest = text.substr(scheme + 3);
  if (rest.empty()) return false;
  for (char c : text.substr(0, scheme)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : rest) {
    const bool fits = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                      c == ':' || c == '[' || c == ']' || c == '_';
    if (!fits) return false;  // a path, query or blank: not an origin
  }
  return true;
}

}  // namespace krdx::service
