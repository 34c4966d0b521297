#include "platform/posix/SystemCalls.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace krdx::platform::posix {
namespace {

SystemCalls g_system;
SystemCalls* g_installed = &g_system;

}  // namespace

int SystemCalls::Socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int SystemCalls::Close(int fd) { return ::close(fd); }
int SystemCalls::Fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int SystemCalls::Connect(int fd, const sockaddr* address, socklen_t length) {
  return ::connect(fd, address, length);
}
int SystemCalls::SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(fd, level, name, value, length);
}
int SystemCalls::GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) {
  return ::getsockopt(fd, level, name, value, length);
}
int SystemCalls::Poll(pollfd* entries, nfds_t count, int timeoutMs) {
  return ::poll(entries, count, timeoutMs);
}
ssize_t SystemCalls::Send(int fd, const void* data, size_t length, int flags) {
  return ::send(fd, data, length, flags);
}
ssize_t SystemCalls::Recv(int fd, void* buffer, size_t length, int flags) {
  return ::recv(fd, buffer, length, flags);
}
ssize_t SystemCalls::Read(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }
ssize_t SystemCalls::Write(int fd, const void* data, size_t length) {
  return ::write(fd, data, length);
}

uint64_t SystemCalls::MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void SystemCalls::SleepMs(uint32_t milliseconds) {
  timespec delay{};
  delay.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  delay.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  while (nanosleep(&delay, &delay) != 0) {
  }
}

SystemCalls& Sys() { return *g_installed; }

void InstallSystemCalls(SystemCalls* calls) { g_installed = calls != nullptr ? calls : &g_system; }

}  // namespace krdx::platform::posix
