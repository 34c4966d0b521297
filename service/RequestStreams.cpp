#include "service/RequestStreams.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "service/PersonalData.h"

namespace krdx::service {
namespace {

using Clock = std::chrono::steady_clock;
// How long one write may wait for a client that does not read.
constexpr auto kWriteTime = std::chrono::milliseconds(5000);

}  // namespace

bool SocketStream::is_writable() const {
  return !net::PeerGone(socket_) &&
         net::WaitWritable(socket_, static_cast<int>(kWriteTime.count()));
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  const auto deadline = Clock::now() + kWriteTime;
  size_t sent = 0;
  while (sent < size) {
    const long n = net::Send(socket_, ptr + sent, size - sent);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (n == net::kFailed || left.count() <= 0 || !net::WaitWritable(socket_, static_cast<int>(left.count()))) {
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peer_;
  port = 0;
}

// The own page's origin is told by the address the connection came in on.
void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = net::LocalAddress(socket_);
  port = 0;
}

RelayStream::~RelayStream() { WipeText(request_); }

ssize_t RelayStream::read(char* ptr, size_t size) {
  const size_t n = std::min(size, request_.size() - read_);
  std::memcpy(ptr, request_.data() + read_, n);
  read_ += n;
  return static_cast<ssize_t>(n);
}

}  // namespace krdx::service
