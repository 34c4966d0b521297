#include "service/ListenAddress.h"

#include <algorithm>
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

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// A host as browsers write it: lower case, IPv6 in brackets in its short form.
bool NormaliseHost(const std::string& text, std::string& host, std::string& error) {
  if (!text.empty() && text.front() == '[') {
    in6_addr address{};
    char shortForm[INET6_ADDRSTRLEN] = {};
    if (text.back() != ']' ||
        inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &address) != 1 ||
        inet_ntop(AF_INET6, &address, shortForm, sizeof shortForm) == nullptr) {
      error = "'" + text + "' is no IPv6 address";
      return false;
    }
    host = "[" + std::string(shortForm) + "]";
    return true;
  }
  if (text.empty()) {
    error = "the host is missing";
    return false;
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      error = "write the host in its ASCII form (xn--...), as browsers send it";
      return false;
    }
    if (!IsNameCharacter(c)) {
      error = "a host has only letters, digits, dots and dashes";
      return false;
    }
  }
  host = Lower(text);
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

bool NormaliseOrigin(const std::string& text, std::string& origin, std::string& error) {
  const size_t schemeEnd = text.find("://");
  const std::string scheme = Lower(text.substr(0, schemeEnd));
  if (schemeEnd == std::string::npos || (scheme != "http" && scheme != "https")) {
    error = "an origin starts with http:// or https://";
    return false;
  }
  const std::string rest = text.substr(schemeEnd + 3);
  if (rest.find_first_of("/?#@ ") != std::string::npos) {
    error = "a path, query, user or blank has no place in an origin";
    return false;
  }
  const size_t bracket = rest.rfind(']');
  const size_t colon = rest.rfind(':');
  const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  std::string host;
  if (!NormaliseHost(rest.substr(0, hasPort ? colon : std::string::npos), host, error)) return false;
  std::string port;
  if (hasPort) {
    int number = 0;
    if (!ParsePort(rest.substr(colon + 1), false, number)) {
      error = "the port is a number from 1 to 65535";
      return false;
    }
    const int defaultPort = scheme == "https" ? 443 : 80;
    if (number != defaultPort) port = ":" + std::to_string(number);
  }
  origin = scheme + "://" + host + port;
  return true;
}

bool IsLoopbackOrigin(const std::string& origin) {
  const std::string scheme = "http://";
  if (origin.rfind(scheme, 0) != 0) return false;
  std::string host = origin.substr(scheme.size());
  const size_t bracket = host.rfind(']');
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = host.substr(0, colon);
  }
  const std::string suffix = ".localhost";
  const bool underLocalhost =
      host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  if (host == "[::1]" || underLocalhost) return true;
  return IsLoopbackHost(host);
}

}  // namespace krdx::service
