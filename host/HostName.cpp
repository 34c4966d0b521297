#include "host/HostName.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace krdx::host {
namespace {

#if defined(_WIN32)
// The resolver needs Windows Sockets started; each lookup starts and releases them.
struct SocketsInUse {
  SocketsInUse() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketsInUse() {
    if (started) WSACleanup();
  }
  bool started = false;
};
#endif

// Names the resolver would take apart, or that hold blanks a user did not mean.
bool IsNameText(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

}  // namespace

bool IsPlainDottedQuad(const std::string& text) {
  int parts = 0;
  size_t at = 0;
  while (parts < 4) {
    const size_t start = at;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start || value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size();
}

bool ResolveIPv4(const std::string& name, std::string& address, std::string* error) {
  if (IsPlainDottedQuad(name)) {
    address = name;
    return true;
  }
  // Digits and dots only but not an address ("127.0.0.300"): no name to look up.
  if (!IsNameText(name) || name.find_first_not_of("0123456789.") == std::string::npos) {
    if (error) *error = "not a host name or dotted IPv4 address";
    return false;
  }
#if defined(_WIN32)
  SocketsInUse sockets;
#endif
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    if (error) *error = status != 0 ? gai_strerror(status) : "no IPv4 address";
    if (found) freeaddrinfo(found);
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  if (!ok) {
    if (error) *error = "no IPv4 address";
    return false;
  }
  address = text;
  return true;
}

}  // namespace krdx::host
