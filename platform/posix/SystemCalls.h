// The operating-system calls under the POSIX links, behind one interface: the sockets of
// the reader's TCP link and of the security-module server link (connect, send, recv, the
// readiness wait), the reads, writes and closes of the serial line and of hidraw, and the clock
// their waits count with. The links call Sys(); by default that is this class itself,
// whose members are the system's calls. Tests and fuzz targets may install a replacement
// for the whole process (an in-memory network with a virtual clock, or a layer that makes
// a chosen call fail), before any link is opened and with no link call in flight.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

namespace krdx::platform::posix {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // Each as its system call: the result, and errno set on failure.
  virtual int Socket(int domain, int type, int protocol);
  virtual int Close(int fd);
  virtual int Fcntl(int fd, int command, int argument);
  virtual int Connect(int fd, const sockaddr* address, socklen_t length);
  virtual int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length);
  virtual int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length);
  virtual int Poll(pollfd* entries, nfds_t count, int timeoutMs);
  virtual ssize_t Send(int fd, const void* data, size_t length, int flags);
  virtual ssize_t Recv(int fd, void* buffer, size_t length, int flags);
  virtual ssize_t Read(int fd, void* buffer, size_t length);
  virtual ssize_t Write(int fd, const void* data, size_t length);

  // Milliseconds of the monotonic clock, and a sleep on it.
  virtual uint64_t MonotonicMs();
  virtual void SleepMs(uint32_t milliseconds);
};

// The calls in use: the system's unless a replacement is installed.
SystemCalls& Sys();

// Installs `calls` for the whole process; null restores the system's calls.
void InstallSystemCalls(SystemCalls* calls);

}  // namespace krdx::platform::posix
