#include "tests/support/FaultyCalls.h"

#include <cerrno>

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
    case LinkFault::kTimeout: return call != LinkCall::kSocket;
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

bool FaultyCalls::Strikes(LinkCall call) {
  if (nth_ == 0 || injected_ || !Applies(fault_, call)) return false;
  if (++eligible_ != nth_) return false;
  injected_ = true;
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
      if (call == LinkCall::kPoll) return 0;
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
  return inner_.Socket(domain, type, protocol);
}

int FaultyCalls::Connect(int fd, const sockaddr* address, socklen_t length) {
  if (Strikes(LinkCall::kConnect)) return Failure(LinkCall::kConnect);
  return inner_.Connect(fd, address, length);
}

int FaultyCalls::Poll(pollfd* entries, nfds_t count, int timeoutMs) {
  if (Strikes(LinkCall::kPoll)) {
    for (nfds_t i = 0; i < count; ++i) entries[i].revents = 0;
    return Failure(LinkCall::kPoll);
  }
  return inner_.Poll(entries, count, timeoutMs);
}

ssize_t FaultyCalls::Send(int fd, const void* data, size_t length, int flags) {
  if (!Strikes(LinkCall::kSend)) return inner_.Send(fd, data, length, flags);
  if (fault_ == LinkFault::kShort) return inner_.Send(fd, data, length < 1 ? length : 1, flags);
  return Failure(LinkCall::kSend);
}

ssize_t FaultyCalls::Recv(int fd, void* buffer, size_t length, int flags) {
  if (!Strikes(LinkCall::kRecv)) return inner_.Recv(fd, buffer, length, flags);
  if (fault_ == LinkFault::kShort) return inner_.Recv(fd, buffer, length < 1 ? length : 1, flags);
  return Failure(LinkCall::kRecv);
}

ssize_t FaultyCalls::Read(int fd, void* buffer, size_t length) {
  if (!Strikes(LinkCall::kRead)) return inner_.Read(fd, buffer, length);
  if (fault_ == LinkFault::kShort) return inner_.Read(fd, buffer, length < 1 ? length : 1);
  return Failure(LinkCall::kRead);
}

ssize_t FaultyCalls::Write(int fd, const void* data, size_t length) {
  if (!Strikes(LinkCall::kWrite)) return inner_.Write(fd, data, length);
  if (fault_ == LinkFault::kShort) return inner_.Write(fd, data, length < 1 ? length : 1);
  return Failure(LinkCall::kWrite);
}

}  // namespace krdx::testsupport
