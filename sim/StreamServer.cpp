#include "sim/StreamServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "sim/Framing.h"

namespace krdx::sim {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer show up as an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    // A pseudo-terminal master is not a socket, so send fails with ENOTSOCK and the same bytes go
    // out through write.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Leaves -1 behind, so a second call, or one for a descriptor that was never opened, does nothing.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool MakeWakePipe(int (&fds)[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

void Wake(int (&fds)[2]) {
  if (fds[1] >= 0) {
    const uint8_t byte = 1;
    (void)!write(fds[1], &byte, 1);
  }
}

// Reads errno, so it has to run before cleanup such as CloseFd, which could overwrite the value.
void SetError(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
}

constexpr ssize_t kWoken = -2;

// Waits for bytes on `fd` and reads what is there into `buffer`: their count, 0 when the
// stream ended or failed, or kWoken when `wakeFd` became readable first.
ssize_t ReadWhenReady(int fd, int wakeFd, void* buffer, size_t size) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[1].revents) return kWoken;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n < 0 ? 0 : n;
  }
}

}  // namespace

bool ServeStream(int fd, int wakeFd, ReaderSim& sim) {
  StreamFramer framer;
  uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ReadWhenReady(fd, wakeFd, chunk, sizeof chunk);
    if (n == kWoken) return true;
    if (n <= 0) return false;
    framer.Feed(chunk, static_cast<size_t>(n));
    while (std::optional<Bytes> frame = framer.Next()) {
      Bytes answer = sim.HandleFrame(*frame);
      if (!answer.empty() && !WriteAll(fd, answer.data(), answer.size())) return false;
    }
  }
}

bool ServeControlLines(int fd, int wakeFd, FieldControl& control) {
  std::string line;
  bool overlong = false;  // the rest of a line past kLongestControlLine is dropped
  char chunk[512];
  for (;;) {
    const ssize_t n = ReadWhenReady(fd, wakeFd, chunk, sizeof chunk);
    if (n == kWoken) return true;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (line.size() < kLongestControlLine) {
          line += chunk[i];
        } else {
          overlong = true;
        }
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string answer =
          (overlong ? "error line longer than " + std::to_string(kLongestControlLine)
                    : control.Run(line)) + "\n";
      if (!WriteAll(fd, reinterpret_cast<const uint8_t*>(answer.data()), answer.size())) {
        return false;
      }
      line.clear();
      overlong = false;
    }
  }
}

TcpServer::TcpServer(ReaderSim& sim)
    : serve_([&sim](int fd, int wakeFd) { ServeStream(fd, wakeFd, sim); }) {}

TcpServer::TcpServer(ConnectionHandler serve) : serve_(std::move(serve)) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(const std::string& bind, uint16_t port, std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, bind.c_str(), &address.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + bind;
    return false;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    SetError(error, "socket");
    return false;
  }
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The parameter named bind hides the system call, hence the leading "::".
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 8) != 0) {
    SetError(error, "bind " + bind + ":" + std::to_string(port));
    CloseFd(listenFd_);
    return false;
  }
  // With port 0 the system picks the port, so the bound address is read back to learn it.
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (!MakeWakePipe(wake_)) {
    SetError(error, "pipe");
    CloseFd(listenFd_);
    return false;
  }
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TcpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads of connections that have ended are joined here, so that a server that
    // outlives many connections does not keep every one's thread and stack.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (std::find(finished_.begin(), finished_.end(), it->get_id()) == finished_.end()) {
        ++it;
        continue;
      }
      finished_.erase(std::find(finished_.begin(), finished_.end(), it->get_id()));
      it->join();
      it = connections_.erase(it);
    }
    connections_.emplace_back([this, client] {
      serve_(client, wake_[0]);
      close(client);
      std::lock_guard<std::mutex> done(mutex_);
      finished_.push_back(std::this_thread::get_id());
    });
  }
}

// The accepting thread is joined first, so no connection can be added while the others are being
// collected. Without a started thread this only closes what is open, so repeated calls do no harm.
void TcpServer::Stop() {
  if (acceptThread_.joinable()) {
    Wake(wake_);
    acceptThread_.join();
  }
  std::vector<std::thread> connections;
  {
    // The threads are moved out and joined without the lock, since each one needs mutex_ to record
    // its id before it can end.
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.clear();
  }
  CloseFd(listenFd_);
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

PtyServer::PtyServer(ReaderSim& sim) : sim_(sim) {}

PtyServer::~PtyServer() { Stop(); }

bool PtyServer::Start(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    SetError(error, "posix_openpt");
    CloseFd(master_);
    return false;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    SetError(error, "ptsname");
    CloseFd(master_);
    return false;
  }
  slavePath_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
    SetError(error, "open " + slavePath_);
    CloseFd(slave_);
    CloseFd(master_);
    return false;
  }
  // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tcsetattr(slave_, TCSANOW, &tio);
  if (!MakeWakePipe(wake_)) {
    SetError(error, "pipe");
    CloseFd(slave_);
    CloseFd(master_);
    return false;
  }
  // The wake pipe must exist by now, because the new thread polls it at once.
  thread_ = std::thread([this] { ServeStream(master_, wake_[0], sim_); });
  return true;
}

void PtyServer::Stop() {
  if (thread_.joinable()) {
    Wake(wake_);
    thread_.join();
  }
  CloseFd(slave_);
  CloseFd(master_);
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

}  // namespace krdx::sim
