#include "service/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/Loopback.h"

namespace krdx::test {

int RawAnswer::Status() const {
  if (text.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(text.c_str() + 9);
}

int ConnectFrom(uint16_t port, const std::string& fromAddress) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

RawAnswer Exchange(uint16_t port, const std::string& bytes, int waitMs, const std::string& fromAddress) {
  RawAnswer answer;
  const int fd = ConnectFrom(port, fromAddress);
  if (fd < 0) return answer;
  if (testsupport::SendAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
    for (;;) {
      pollfd polled{fd, POLLIN, 0};
      if (poll(&polled, 1, waitMs) != 1) break;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        answer.closed = true;
        break;
      }
      answer.text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

std::string HostLine(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

}  // namespace krdx::test
