// The service's TCP sockets (BSD sockets or Windows Sockets 2): an exclusive listener and
// non-blocking connections watched by one thread (the OS side in posix/ and win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krdx::service::net {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Receive and Send: no byte can move now; or the connection failed.
constexpr long kWouldBlock = -1;
constexpr long kFailed = -2;

enum class ListenFailure { kNone, kAddressInUse, kOther };

// Binds `host`:`port` (0: any free port) so that no other socket can bind it beside this
// one (no SO_REUSEPORT; SO_EXCLUSIVEADDRUSE on Windows), and listens. kNoSocket with the
// kind of failure and the system's words for it when it cannot.
SocketHandle OpenListener(const std::string& host, int port, int backlog, int& boundPort,
                          ListenFailure& failure, std::string& reason);

// A waiting connection, non-blocking, with its peer's address ("127.0.0.1", "::1");
// kNoSocket when none waits.
SocketHandle Accept(SocketHandle listener, std::string& peerAddress);

// The address the connection came in on ("127.0.0.2", "::ffff:192.0.2.2"); "" when unknown.
std::string LocalAddress(SocketHandle socket);

// Bytes received (0: the peer closed its side), kWouldBlock or kFailed.
long Receive(SocketHandle socket, char* buffer, size_t size);
// Bytes sent, kWouldBlock or kFailed; never raises a signal when the peer has gone.
long Send(SocketHandle socket, const char* data, size_t size);
// No more bytes from this side; what the peer sends can still be read.
void ShutdownSending(SocketHandle socket);
void Close(SocketHandle socket);

struct Watch {
  SocketHandle socket = kNoSocket;
  bool wantWrite = false;
  bool readable = false;  // or hung up: a Receive tells which
  bool writable = false;
};
// Waits up to `timeoutMs` until one of the sockets is ready; false on failure.
bool WaitAny(std::vector<Watch>& watches, int timeoutMs);
// Waits until `socket` can take more bytes: false when it did not within `timeoutMs`.
bool WaitWritable(SocketHandle socket, int timeoutMs);
// The peer has closed the connection or it broke; looks without waiting and takes no
// byte that the peer sent.
bool PeerGone(SocketHandle socket);

// Wakes the thread in WaitAny from another thread: its socket is watched with the others.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  SocketHandle Handle() const { return receiving_; }
  void Signal();
  // Takes the signals sent so far.
  void Drain();

 private:
  SocketHandle receiving_ = kNoSocket;
  SocketHandle sending_ = kNoSocket;
};

}  // namespace krdx::service::net
