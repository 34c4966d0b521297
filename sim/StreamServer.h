// The simulated reader on byte links: TCP connections and a pseudo-terminal (POSIX).
//
// Each served stream gets its own StreamFramer; the frames go to the one ReaderSim,
// whose lock keeps the answers of concurrent connections apart. The servers run on
// threads of their own and stop (closing every descriptor they opened) on Stop() or
// destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/FieldControl.h"
#include "sim/ReaderSim.h"

namespace krdx::sim {

// Serves frames read from `fd` (answers written back to it) until the peer closes the
// stream, a read fails, or `wakeFd` becomes readable. Returns true when it ended
// because of `wakeFd`.
bool ServeStream(int fd, int wakeFd, ReaderSim& sim);

// Serves the field's control commands, one line each (at most kLongestControlLine
// characters, '\n' or "\r\n" ended), each answered with one line, until the peer closes
// the stream, a read fails, or `wakeFd` becomes readable.
constexpr size_t kLongestControlLine = 256;
bool ServeControlLines(int fd, int wakeFd, FieldControl& control);

class TcpServer {
 public:
  // Serves one accepted connection until it ends or `wakeFd` becomes readable.
  using ConnectionHandler = std::function<void(int fd, int wakeFd)>;

  explicit TcpServer(ReaderSim& sim);  // serves the reader's frames (ServeStream)
  explicit TcpServer(ConnectionHandler serve);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens on the IPv4 address text `bind` and `port` (0: any free port) and starts
  // accepting; false (with `error` set) when that fails.
  bool Start(const std::string& bind, uint16_t port, std::string* error = nullptr);
  uint16_t Port() const { return port_; }
  // Closes the listener and every connection; waits for the threads.
  void Stop();

 private:
  void AcceptLoop();

  ConnectionHandler serve_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::thread::id> finished_;  // connections whose thread is about to end
};

class PtyServer {
 public:
  explicit PtyServer(ReaderSim& sim);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pair (raw mode), starts serving on the master; false (with `error`
  // set) when that fails. The server keeps a descriptor of the slave open itself, so
  // the master stays usable while hosts open and close the slave.
  bool Start(std::string* error = nullptr);
  const std::string& SlavePath() const { return slavePath_; }
  void Stop();

 private:
  ReaderSim& sim_;
  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  std::string slavePath_;
  std::thread thread_;
};

}  // namespace krdx::sim
