// The service's connections. One thread accepts them and reads every request's line,
// headers and body, all connections at once; a request that has come whole goes to a
// pool of HTTP threads, which answer it. A slow or idle client so holds a socket, never a
// thread:
//   - a request must come whole within the request time of its first byte (a new
//     connection's first request: of the connection's start);
//   - a kept-alive connection may wait that long for its next request's first byte;
//   - one client address holds at most perClient connections: one more closes that
//     address's connection that has waited longest for a request (or, when none waits,
//     is itself closed); the whole service holds at most maxConnections;
//   - one client address's requests take at most all threads but reservedThreads, so
//     that others always find one free.
//
// Thread-safety: Start and Stop from one thread; the handlers run on the pool's threads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/RequestHead.h"
#include "service/ServiceSocket.h"

namespace httplib {
class ThreadPool;
}

namespace krdx::service {

struct ConnectionLimits {
  std::chrono::milliseconds requestTime{5000};
  std::chrono::milliseconds keepAliveIdle{2000};
  size_t maxConnections = 512;
  size_t perClient = 64;
  size_t threads = 48;
  size_t reservedThreads = 8;
  size_t requestsPerConnection = 1000;
};

// A request that has come whole, for the HTTP thread that answers it.
struct IncomingRequest {
  net::SocketHandle socket = net::kNoSocket;
  std::string peer;
  std::string bytes;  // the head and the body
  RequestHead head;
  bool lastOnConnection = false;
};

class ConnectionLoop {
 public:
  // Answers on the request's socket; true keeps the connection for another request.
  using Handler = std::function<bool(const IncomingRequest&)>;
  // The answer to a refused head (HTTP text), written before the connection closes.
  using Refusal = std::function<std::string(const RequestHead&)>;

  ConnectionLoop(ConnectionLimits limits, Handler handler, Refusal refusal);
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Listens and starts the threads; false with the failure when it cannot listen.
  bool Start(const std::string& host, int port, int& boundPort, net::ListenFailure& failure,
             std::string& reason);
  // Closes the listener and the connections waiting for a request, then waits for the
  // handlers under way.
  void Stop();
  net::SocketHandle Listener() const { return listener_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { kReading, kReady, kBusy, kClosing };
  struct Connection {
    net::SocketHandle socket = net::kNoSocket;
    std::string peer;
    std::string buffer;
    State state = State::kReading;
    bool started = false;  // a byte of the next request has come
    Clock::time_point deadline;
    Clock::time_point waitingSince;
    size_t requests = 0;
    std::optional<RequestHead> head;  // once the next request's head has come whole
    size_t searchedTo = 0;            // the buffer holds no head's end before this
    size_t lookedAt = 0;              // the buffer's size when the head was last read
  };

  void Run();
  void Wait(std::vector<net::Watch>& watches, std::vector<uint64_t>& ids);
  void AcceptWaiting();
  bool MakeRoomFor(const std::string& peer);
  void ReadFrom(uint64_t id, Connection& c);
  void Examine(uint64_t id, Connection& c);
  void Refuse(Connection& c, const RequestHead& head);
  void TakeBackReturned();
  void CloseLate();
  void Dispatch();
  void CloseConnection(uint64_t id);
  size_t Busy(const std::string& peer) const;

  const ConnectionLimits limits_;
  Handler handler_;
  Refusal refusal_;
  net::SocketHandle listener_ = net::kNoSocket;
  net::Wakeup wakeup_;
  std::unique_ptr<httplib::ThreadPool> pool_;
  std::thread thread_;

  // Loop thread only.
  std::map<uint64_t, Connection> connections_;
  std::vector<uint64_t> ready_;  // in the order their requests came
  std::map<std::string, size_t> busyByPeer_;
  size_t busy_ = 0;
  uint64_t nextId_ = 1;

  std::mutex mutex_;  // returned_, stopping_
  std::vector<std::pair<uint64_t, bool>> returned_;
  bool stopping_ = false;
};

}  // namespace krdx::service
