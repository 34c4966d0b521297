#include "tests/support/FaultyCalls.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace krdx::testsupport {

std::string LinkFaultName(LinkFault fault) {
  switch (fault) {
    case LinkFault::kError: return "error";
    case LinkFault::kBrokenPipe: return "broken_pipe";
    case LinkFault::kTimeout: return "timeout";
    case LinkFault::kInterrupted: return "interrupted";
    case LinkFault::kShort: return "short";
    case LinkFault::kEndOfStream: return "end_of_stream";
  }
  return "unknown";
}

bool Applies(LinkFault fault, LinkCall call) {
  const bool transfer = call == LinkCall::kSend || call == LinkCall::kRecv ||
                        call == LinkCall::kRead || call == LinkCall::kWrite;
  switch (fault) {
    case LinkFault::kError:
    case LinkFault::kInterrupted: return true;
    case LinkFault::kBrokenPipe: return call == LinkCall::kSend || call == LinkCall::kWrite;
    // The links' sockets block on send with no time-out set: a send never times out.
    case LinkFault::kTimeout: return call != LinkCall::kSocket && call != LinkCall::kSend;
    case LinkFault::kShort: return transfer;
    case LinkFault::kEndOfStream: return call == LinkCall::kRecv || call == LinkCall::kRead;
  }
  return false;
}

void FaultyCalls::Arm(LinkFault fault, int nth) {
  fault_ = fault;
  nth_ = nth;
  eligible_ = 0;
  injected_ = false;
}

bool FaultyCalls::Strikes(LinkCall call, bool waits) {
  if (nth_ == 0 || injected_ || !Applies(fault_, call)) return false;
  if (fault_ == LinkFault::kTimeout && !waits) return false;
  if (++eligible_ != nth_) return false;
  injected_ = true;
  // KRDX_FAULT_TRACE=1 names each call made to fail, for working out what a run did.
  static const bool trace = std::getenv("KRDX_FAULT_TRACE") != nullptr;
  if (trace) {
    static const char* const kNames[] = {"socket", "connect", "poll", "send", "recv", "read", "write"};
    std::fprintf(stderr, "fault %s on %s, call %d\n", LinkFaultName(fault_).c_str(),
                 kNames[static_cast<int>(call)], nth_);
  }
  return true;
}

int FaultyCalls::Failure(LinkCall call) {
  switch (fault_) {
    case LinkFault::kError:
      errno = call == LinkCall::kSocket    ? EMFILE
              : call == LinkCall::kConnect ? ECONNREFUSED
              : call == LinkCall::kPoll    ? ENOMEM
                                           : ECONNRESET;
      return -1;
    case LinkFault::kBrokenPipe: errno = EPIPE; return -1;
    case LinkFault::kTimeout:
      skippedMs_ += kTimeoutMs;
      errno = call == LinkCall::kConnect ? ETIMEDOUT : EAGAIN;
      return -1;
    case LinkFault::kInterrupted: errno = EINTR; return -1;
    case LinkFault::kEndOfStream: return 0;
    case LinkFault::kShort: break;  // moved by the caller
  }
  return -1;
}

int FaultyCalls::Socket(int domain, int type, int protocol) {
  if (Strikes(LinkCall::kSocket)) return Failure(LinkCall::kSocket);
  const int fd = inner_.Socket(domain, type, protocol);
  if (fd >= 0) sockets_.insert(fd);
  return fd;
}

int FaultyCalls::Connect(int fd, const sockaddr* address, socklen_t length) {
  if (Strikes(LinkCall::kConnect)) return Failure(LinkCall::kConnect);
  return inner_.Connect(fd, address, length);
}

int FaultyCalls::Poll(pollfd* entries, nfds_t count, int timeoutMs) {
  if (!Strikes(LinkCall::kPoll)) return inner_.Poll(entries, count, timeoutMs);
  if (fault_ == LinkFault::kTimeout) return TimedOutPoll(entries, count, timeoutMs);
  for (nfds_t i = 0; i < count; ++i) entries[i].revents = 0;
  return Failure(LinkCall::kPoll);
}

int FaultyCalls::TimedOutPoll(pollfd* entries, nfds_t count, int timeoutMs) {
  // A real time-out takes its time, in which a real peer's bytes arrive (and then wait for
  // the next read); an in-memory peer's come at once.
  const int settle = timeoutMs < 0 || timeoutMs > kPeerSettleMs ? kPeerSettleMs : timeoutMs;
  inner_.Poll(entries, count, settle);
  for (nfds_t i = 0; i < count; ++i) entries[i].revents = 0;
  skippedMs_ += timeoutMs < 0 ? kTimeoutMs : static_cast<uint64_t>(timeoutMs);
  return 0;
}

bool FaultyCalls::NonBlocking(int fd) {
  const int flags = inner_.Fcntl(fd, F_GETFL, 0);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool FaultyCalls::Broken(int fd, LinkCall call, ssize_t* result) {
  auto it = broken_.find(fd);
  if (it == broken_.end()) return false;
  const bool receiving = call == LinkCall::kRecv || call == LinkCall::kRead;
  if (it->second == LinkFault::kError) {
    errno = sockets_.count(fd) != 0 ? ECONNRESET : EIO;  // a device gone: EIO
    *result = -1;
  } else if (receiving) {
    *result = 0;  // the peer's end of stream stays
  } else {
    errno = EPIPE;
    *result = -1;
  }
  return true;
}

template <typename Inner>
ssize_t FaultyCalls::Transfer(int fd, LinkCall call, bool waits, size_t length, Inner inner) {
  ssize_t result = 0;
  if (Broken(fd, call, &result)) return result;
  if (!Strikes(call, waits)) return inner(length);
  if (fault_ == LinkFault::kShort) return inner(length < 1 ? length : 1);
  // A socket stays broken; a serial line's or hidraw's descriptor fails the one call (a 0
  // from read is "nothing yet" on a raw line, and the line lives on).
  const bool socket = sockets_.count(fd) != 0;
  if (fault_ == LinkFault::kTimeout && (call == LinkCall::kRecv || call == LinkCall::kRead)) {
    // A real time-out takes its time, in which a late peer's bytes arrive; a real peer is
    // given a little of it (on the in-memory network the wait is virtual).
    pollfd entry{fd, POLLIN, 0};
    inner_.Poll(&entry, 1, kPeerSettleMs);
  }
  if (socket && (fault_ == LinkFault::kError || fault_ == LinkFault::kBrokenPipe ||
                 fault_ == LinkFault::kEndOfStream)) {
    broken_[fd] = fault_;
  }
  return Failure(call);
}

ssize_t FaultyCalls::Send(int fd, const void* data, size_t length, int flags) {
  return Transfer(fd, LinkCall::kSend, !NonBlocking(fd), length,
                  [&](size_t n) { return inner_.Send(fd, data, n, flags); });
}

ssize_t FaultyCalls::Recv(int fd, void* buffer, size_t length, int flags) {
  return Transfer(fd, LinkCall::kRecv, (flags & MSG_DONTWAIT) == 0 && !NonBlocking(fd), length,
                  [&](size_t n) { return inner_.Recv(fd, buffer, n, flags); });
}

ssize_t FaultyCalls::Read(int fd, void* buffer, size_t length) {
  return Transfer(fd, LinkCall::kRead, !NonBlocking(fd), length, [&](size_t n) { return inner_.Read(fd, buffer, n); });
}

ssize_t FaultyCalls::Write(int fd, const void* data, size_t length) {
  return Transfer(fd, LinkCall::kWrite, !NonBlocking(fd), length,
                  [&](size_t n) { return inner_.Write(fd, data, n); });
}

}  // namespace krdx::testsupport
