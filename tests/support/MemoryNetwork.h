// An in-memory TCP network with a virtual clock, in place of the system calls under the
// library's POSIX links (platform/posix/SystemCalls.h). A peer listens on a port; the
// library's sockets connect to it, and everything the library sends reaches the peer at
// once, in the library's own thread, so that the peer can queue its answer before the
// library reads. A read that finds nothing queued waits out its whole time-out at once
// (a non-blocking one, MSG_DONTWAIT or O_NONBLOCK, fails at once with EAGAIN):
// the virtual clock moves on by it and the call fails as the system's would. Sleeps only
// move the clock. Descriptors that are not the network's go to the system's calls.
//
// A listener may also be one that never accepts (a reader host that has stopped): its
// listen queue takes a few connections, which complete, and keeps them; a connect beyond
// that waits in SYN-SENT, a non-blocking one for ever (it never becomes writable), a
// blocking one until the system gives up on it (kSynSentGiveUpMs of virtual time).
//
// Not thread-safe: one thread drives the library and, through it, the peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/posix/SystemCalls.h"

namespace krdx::testsupport {

using Bytes = std::vector<uint8_t>;

// One accepted connection, as its peer sees it.
class MemoryConnection {
 public:
  // Queues bytes for the library; each call arrives as one piece (one read at most).
  void Send(const uint8_t* data, size_t size);
  void Send(const Bytes& data) { Send(data.data(), data.size()); }
  // The peer stops sending (a shutdown of its writing side): the library reads what is
  // queued, then end of stream. What the library still sends reaches the peer.
  void Close() { peerClosed_ = true; }
  bool ClientClosed() const { return clientClosed_; }
  // 1 for the first connection the network accepted, and so on.
  int number() const { return number_; }

 private:
  friend class MemoryNetwork;
  std::deque<Bytes> toClient_;
  size_t frontTaken_ = 0;  // bytes of the front piece already read
  bool peerClosed_ = false;
  bool clientClosed_ = false;
  int number_ = 0;
};

class MemoryPeer {
 public:
  virtual ~MemoryPeer() = default;
  virtual void Accepted(MemoryConnection&) {}
  // What one send of the library carried.
  virtual void Received(MemoryConnection& connection, const uint8_t* data, size_t size) = 0;
  virtual void Closed(MemoryConnection&) {}
};

class MemoryNetwork : public platform::posix::SystemCalls {
 public:
  // Descriptors of the network start here, far above any the process has.
  static constexpr int kFirstDescriptor = 1 << 24;

  // What Linux takes to give up on a connect whose SYNs go unanswered (six retries).
  static constexpr uint64_t kSynSentGiveUpMs = 127000;

  void Listen(uint16_t port, MemoryPeer* peer) { listeners_[port] = peer; }
  // A listener that never accepts, with `queuePlaces` places in its listen queue (Linux
  // gives a backlog of 0 one place).
  void ListenWithoutAccepting(uint16_t port, int queuePlaces) {
    listeners_[port] = &queueOnly_;
    queuePlaces_[port] = queuePlaces;
  }
  void StopListening(uint16_t port) {
    listeners_.erase(port);
    queuePlaces_.erase(port);
  }
  uint64_t Now() const { return now_; }
  size_t OpenSockets() const { return sockets_.size(); }
  int Accepted() const { return accepted_; }

  int Socket(int domain, int type, int protocol) override;
  int Close(int fd) override;
  int Fcntl(int fd, int command, int argument) override;
  int Connect(int fd, const sockaddr* address, socklen_t length) override;
  int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) override;
  // SO_ERROR: ECONNREFUSED after a refused connect, else 0.
  int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) override;
  int Poll(pollfd* entries, nfds_t count, int timeoutMs) override;
  ssize_t Send(int fd, const void* data, size_t length, int flags) override;
  ssize_t Recv(int fd, void* buffer, size_t length, int flags) override;
  uint64_t MonotonicMs() override { return now_; }
  void SleepMs(uint32_t milliseconds) override { now_ += milliseconds; }

 private:
  struct Endpoint {
    int flags = 0;
    uint64_t receiveTimeoutMs = 0;
    bool refused = false;
    bool synSent = false;  // its connect waits on a full listen queue
    MemoryPeer* peer = nullptr;
    std::shared_ptr<MemoryConnection> connection;
  };
  Endpoint* Find(int fd);
  // What poll would report for one of the network's sockets now.
  short Ready(const Endpoint& socket, short events) const;

  // The peer of a listener that never accepts: what reaches its queued connections stays
  // unread.
  class QueueOnlyPeer : public MemoryPeer {
   public:
    void Received(MemoryConnection&, const uint8_t*, size_t) override {}
  };

  std::map<uint16_t, MemoryPeer*> listeners_;
  std::map<uint16_t, int> queuePlaces_;  // places left in the queues of listeners that never accept
  QueueOnlyPeer queueOnly_;
  std::map<int, Endpoint> sockets_;
  int nextDescriptor_ = kFirstDescriptor;
  int accepted_ = 0;
  uint64_t now_ = 1000000;
};

// Installs a network for the current scope and restores the system's calls afterwards.
class InstalledCalls {
 public:
  explicit InstalledCalls(platform::posix::SystemCalls& calls) {
    platform::posix::InstallSystemCalls(&calls);
  }
  ~InstalledCalls() { platform::posix::InstallSystemCalls(nullptr); }
  InstalledCalls(const InstalledCalls&) = delete;
  InstalledCalls& operator=(const InstalledCalls&) = delete;
};

}  // namespace krdx::testsupport
