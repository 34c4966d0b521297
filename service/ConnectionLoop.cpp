#include "service/ConnectionLoop.h"

#include <httplib.h>

#include <algorithm>

namespace krdx::service {
namespace {

constexpr int kListenQueue = 128;
constexpr size_t kReadChunk = 16 * 1024;
// After a refusal the connection is read, and what comes thrown away, this long before
// it closes: closing with unread bytes would reset it and could lose the answer.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr auto kLongestWait = std::chrono::milliseconds(1000);
constexpr size_t kLookStep = 1024;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

ConnectionLoop::ConnectionLoop(ConnectionLimits limits, Handler handler, Refusal refusal)
    : limits_(limits), handler_(std::move(handler)), refusal_(std::move(refusal)) {}

ConnectionLoop::~ConnectionLoop() { Stop(); }

bool ConnectionLoop::Start(const std::string& host, int port, int& boundPort,
                           net::ListenFailure& failure, std::string& reason) {
  listener_ = net::OpenListener(host, port, kListenQueue, boundPort, failure, reason);
  if (listener_ == net::kNoSocket) return false;
  pool_ = std::make_unique<httplib::ThreadPool>(limits_.threads);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ConnectionLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wakeup_.Signal();
  if (thread_.joinable()) thread_.join();
  if (pool_) pool_->shutdown();
  pool_.reset();
  for (auto& [id, c] : connections_) net::Close(c.socket);
  connections_.clear();
  net::Close(listener_);
  listener_ = net::kNoSocket;
}

void ConnectionLoop::Run() {
  std::vector<net::Watch> watches;
  std::vector<uint64_t> ids;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    Wait(watches, ids);
    if (watches[0].readable) wakeup_.Drain();
    TakeBackReturned();
    if (watches[1].readable) AcceptWaiting();
    for (size_t i = 2; i < watches.size(); ++i) {
      const auto it = connections_.find(ids[i]);
      if (watches[i].readable && it != connections_.end()) ReadFrom(ids[i], it->second);
    }
    CloseLate();
    Dispatch();
  }
  // Connections that wait for a request close now; those under way when their handler ends.
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second.state == State::kBusy) {
      ++it;
      continue;
    }
    net::Close(it->second.socket);
    it = connections_.erase(it);
  }
}

void ConnectionLoop::Wait(std::vector<net::Watch>& watches, std::vector<uint64_t>& ids) {
  watches.assign(2, net::Watch{});
  ids.assign(2, 0);
  watches[0].socket = wakeup_.Handle();
  watches[1].socket = listener_;
  auto wake = Clock::now() + kLongestWait;
  for (const auto& [id, c] : connections_) {
    if (c.state != State::kReading && c.state != State::kClosing) continue;
    net::Watch watch;
    watch.socket = c.socket;
    watches.push_back(watch);
    ids.push_back(id);
    wake = std::min(wake, c.deadline);
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
  net::WaitAny(watches, static_cast<int>(std::max<int64_t>(0, wait.count()) + 1));
}

void ConnectionLoop::AcceptWaiting() {
  for (;;) {
    std::string peer;
    const net::SocketHandle socket = net::Accept(listener_, peer);
    if (socket == net::kNoSocket) return;
    if (!MakeRoomFor(peer)) {
      net::Close(socket);
      continue;
    }
    const uint64_t id = nextId_++;
    Connection& c = connections_[id];
    c.socket = socket;
    c.peer = peer;
    c.started = true;  // a new connection's time runs from its start
    c.waitingSince = Clock::now();
    c.deadline = c.waitingSince + limits_.requestTime;
    ReadFrom(id, c);  // a client's request is often there with its connection
  }
}

// Closes the connection that has waited longest for a request, of `peer` when it holds
// its share, or of anyone when the service holds its most; false when none waits.
bool ConnectionLoop::MakeRoomFor(const std::string& peer) {
  size_t own = 0;
  for (const auto& [id, c] : connections_) own += c.peer == peer ? 1 : 0;
  const bool full = connections_.size() >= limits_.maxConnections;
  if (!full && own < limits_.perClient) return true;
  const bool anyone = full && own < limits_.perClient;
  uint64_t oldest = 0;
  Clock::time_point since = Clock::time_point::max();
  for (const auto& [id, c] : connections_) {
    if (c.state != State::kReading || (!anyone && c.peer != peer)) continue;
    if (c.waitingSince < since) {
      since = c.waitingSince;
      oldest = id;
    }
  }
  if (oldest == 0) return false;
  CloseConnection(oldest);
  return true;
}

void ConnectionLoop::ReadFrom(uint64_t id, Connection& c) {
  char chunk[kReadChunk];
  const long n = net::Receive(c.socket, chunk, sizeof chunk);
  if (n == net::kWouldBlock) return;
  if (n <= 0) return CloseConnection(id);
  if (c.state == State::kClosing) return;  // thrown away
  c.buffer.append(chunk, static_cast<size_t>(n));
  if (!c.started) {
    c.started = true;
    c.deadline = Clock::now() + limits_.requestTime;
  }
  Examine(id, c);
}

// The head is read again only once its end may be there, or every kLookStep bytes (so
// that limits are held), never at every byte of a client that sends one at a time.
void ConnectionLoop::Examine(uint64_t id, Connection& c) {
  if (!c.head) {
    const size_t from = c.searchedTo > 2 ? c.searchedTo - 2 : 0;
    const bool endMayBeThere = c.buffer.find("\n\n", from) != std::string::npos ||
                               c.buffer.find("\n\r\n", from) != std::string::npos;
    c.searchedTo = c.buffer.size();
    if (!endMayBeThere && c.buffer.size() < c.lookedAt + kLookStep) return;
    c.lookedAt = c.buffer.size();
    RequestHead head = ReadRequestHead(c.buffer);
    if (head.state == RequestHead::State::kRefused) return Refuse(c, head);
    if (head.state != RequestHead::State::kComplete) return;
    c.head = std::move(head);
    if (c.buffer.size() < c.head->RequestEnd() && c.head->expectsContinue) {
      net::Send(c.socket, kContinue, sizeof kContinue - 1);  // the client waits for it to send the body
    }
  }
  if (c.buffer.size() >= c.head->RequestEnd()) {
    c.state = State::kReady;
    ready_.push_back(id);
  }
}

void ConnectionLoop::Refuse(Connection& c, const RequestHead& head) {
  const std::string answer = refusal_(head);
  // A new connection's buffer has room for a short answer: one try is enough.
  net::Send(c.socket, answer.data(), answer.size());
  net::ShutdownSending(c.socket);
  c.state = State::kClosing;
  c.buffer.clear();
  c.deadline = Clock::now() + kLinger;
}

void ConnectionLoop::TakeBackReturned() {
  std::vector<std::pair<uint64_t, bool>> returned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    returned.swap(returned_);
  }
  for (const auto& [id, keep] : returned) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    Connection& c = it->second;
    --busy_;
    if (--busyByPeer_[c.peer] == 0) busyByPeer_.erase(c.peer);
    c.state = State::kReading;
    if (!keep) {
      CloseConnection(id);
      continue;
    }
    c.waitingSince = Clock::now();
    c.started = !c.buffer.empty();
    c.deadline = c.waitingSince + (c.started ? limits_.requestTime : limits_.keepAliveIdle);
    if (c.started) Examine(id, c);  // a request that came behind the last one
  }
}

void ConnectionLoop::CloseLate() {
  const auto now = Clock::now();
  std::vector<uint64_t> late;
  for (const auto& [id, c] : connections_) {
    if ((c.state == State::kReading || c.state == State::kClosing) && c.deadline <= now) {
      late.push_back(id);
    }
  }
  for (const uint64_t id : late) CloseConnection(id);
}

size_t ConnectionLoop::Busy(const std::string& peer) const {
  const auto it = busyByPeer_.find(peer);
  return it == busyByPeer_.end() ? 0 : it->second;
}

void ConnectionLoop::Dispatch() {
  const size_t ownShare = limits_.threads > limits_.reservedThreads
                              ? limits_.threads - limits_.reservedThreads : 1;
  for (auto it = ready_.begin(); it != ready_.end() && busy_ < limits_.threads;) {
    const auto found = connections_.find(*it);
    if (found == connections_.end()) {
      it = ready_.erase(it);
      continue;
    }
    Connection& c = found->second;
    if (Busy(c.peer) >= ownShare) {
      ++it;
      continue;
    }
    const uint64_t id = *it;
    it = ready_.erase(it);
    IncomingRequest request;
    request.socket = c.socket;
    request.peer = c.peer;
    request.head = std::move(*c.head);
    request.bytes = c.buffer.substr(0, request.head.RequestEnd());
    c.buffer.erase(0, request.head.RequestEnd());
    c.head.reset();
    c.searchedTo = c.lookedAt = 0;
    request.lastOnConnection = ++c.requests >= limits_.requestsPerConnection;
    c.state = State::kBusy;
    ++busy_;
    ++busyByPeer_[c.peer];
    pool_->enqueue([this, id, request = std::move(request)] {
      const bool keep = handler_(request);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        returned_.emplace_back(id, keep);
      }
      wakeup_.Signal();
    });
  }
}

void ConnectionLoop::CloseConnection(uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second.state == State::kBusy) return;
  net::Close(it->second.socket);
  connections_.erase(it);
}

}  // namespace krdx::service
