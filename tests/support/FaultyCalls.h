// System calls that fail on purpose: a layer over other calls (the system's, or an
// in-memory network) that counts the link calls able to fail in a chosen way and makes
// the n-th of them fail so, once. The rest pass through unchanged, but for the calls on a
// descriptor that failed for good: after a reset (a device's error), or a socket's broken
// pipe or end of stream, every later transfer on it fails the same way, as on a real one. Its clock is the inner
// one plus the time its own failed waits took, and its sleeps only move that clock
// forward, so that link pauses and time-outs cost no real time.
//
// Not thread-safe: the calls of one thread (the library's) are counted.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/posix/SystemCalls.h"

namespace krdx::testsupport {

// The ways a link call fails. Not every call can fail every way (see Applies).
enum class LinkFault {
  kError,        // socket: EMFILE; connect: ECONNREFUSED; poll: ENOMEM; send, recv,
                 // read, write: ECONNRESET (and every later call on that descriptor:
                 // ECONNRESET on a socket, EIO on a device)
  kBrokenPipe,   // send and write: EPIPE
  kTimeout,      // connect: ETIMEDOUT; poll: nothing ready (its whole time-out passes);
                 // recv, read, write: EAGAIN (the whole time-out passes first), but only
                 // where the call itself waits: not send, which blocks without a time-out,
                 // nor a call that returns at once (MSG_DONTWAIT, a non-blocking descriptor),
                 // whose waits are polls
  kInterrupted,  // any call: EINTR
  kShort,        // send, recv, read, write: one byte moved
  kEndOfStream,  // recv and read: 0
};

std::string LinkFaultName(LinkFault fault);

enum class LinkCall { kSocket, kConnect, kPoll, kSend, kRecv, kRead, kWrite };

// True when `call` can fail as `fault`.
bool Applies(LinkFault fault, LinkCall call);

class FaultyCalls : public platform::posix::SystemCalls {
 public:
  // Time a failed wait takes in the clock of this layer.
  static constexpr uint64_t kTimeoutMs = 1000;
  // Real time a faked time-out (of a receive or a poll) waits for the peer's bytes still on
  // their way: as long as the real time-out, so that a simulator thread on a busy machine
  // answers within it, as it would within a real one (the wait ends as soon as the peer's
  // bytes are there, and costs real time only when none come).
  static constexpr int kPeerSettleMs = static_cast<int>(kTimeoutMs);

  explicit FaultyCalls(platform::posix::SystemCalls& inner) : inner_(inner) {}

  // The n-th (from 1) call that can fail as `fault` fails so; 0 injects nothing.
  void Arm(LinkFault fault, int nth);
  // Calls seen so far that could have failed as the armed fault.
  int Eligible() const { return eligible_; }
  bool Injected() const { return injected_; }
  // Sockets the library opened through this layer and has not closed.
  size_t OpenSockets() const { return sockets_.size(); }

  int Socket(int domain, int type, int protocol) override;
  int Close(int fd) override {
    sockets_.erase(fd);
    broken_.erase(fd);
    return inner_.Close(fd);
  }
  int Fcntl(int fd, int command, int argument) override { return inner_.Fcntl(fd, command, argument); }
  int Connect(int fd, const sockaddr* address, socklen_t length) override;
  int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) override {
    return inner_.SetSockOpt(fd, level, name, value, length);
  }
  int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) override {
    return inner_.GetSockOpt(fd, level, name, value, length);
  }
  int Poll(pollfd* entries, nfds_t count, int timeoutMs) override;
  ssize_t Send(int fd, const void* data, size_t length, int flags) override;
  ssize_t Recv(int fd, void* buffer, size_t length, int flags) override;
  ssize_t Read(int fd, void* buffer, size_t length) override;
  ssize_t Write(int fd, const void* data, size_t length) override;
  uint64_t MonotonicMs() override { return inner_.MonotonicMs() + skippedMs_; }
  void SleepMs(uint32_t milliseconds) override { skippedMs_ += milliseconds; }

 private:
  // True when this call is the one to fail; `waits` is false for a call that returns at once.
  bool Strikes(LinkCall call, bool waits = true);
  // True when the calls on `fd` return at once rather than wait (O_NONBLOCK).
  bool NonBlocking(int fd);
  // The armed time-out of a poll: the real peer is given its chance, then nothing is ready.
  int TimedOutPoll(pollfd* entries, nfds_t count, int timeoutMs);
  // The failure of `call` as the armed fault: -1 with errno, or 0 for end of stream.
  int Failure(LinkCall call);
  // Fails `call` on `fd` when the connection failed for good; true when it did.
  bool Broken(int fd, LinkCall call, ssize_t* result);
  // The transfer calls: the armed fault, the broken connection, or the inner call.
  template <typename Inner>
  ssize_t Transfer(int fd, LinkCall call, bool waits, size_t length, Inner inner);

  platform::posix::SystemCalls& inner_;
  LinkFault fault_ = LinkFault::kError;
  int nth_ = 0;
  int eligible_ = 0;
  bool injected_ = false;
  uint64_t skippedMs_ = 0;
  std::set<int> sockets_;
  std::map<int, LinkFault> broken_;
};

}  // namespace krdx::testsupport
