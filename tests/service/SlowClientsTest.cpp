// Slow, idle and greedy clients cannot stop the service: they hold sockets, never the
// threads that answer, and one client address cannot take every connection or thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "service/RawClient.h"
#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Connections held open against the service from one thread: slow ones send a header
// line a byte at a time and never end it, idle ones send nothing. Each one the service
// closes is opened again at once, as an attacker would.
class ConnectionHolder {
 public:
  ConnectionHolder(int port, int slow, int idle, std::string from = "127.0.0.1")
      : port_(port), from_(std::move(from)) {
    for (int i = 0; i < slow + idle; ++i) held_.push_back({-1, i < slow});
    thread_ = std::thread([this] { Run(); });
  }
  ~ConnectionHolder() {
    stop_ = true;
    thread_.join();
    for (const Held& h : held_) close(h.fd);
  }
  int Reopened() const { return reopened_.load(); }
  // Connections open at the last look.
  int Open() const { return open_.load(); }

 private:
  struct Held {
    int fd;
    bool slow;
  };

  void Open(Held& h) {
    if (h.fd >= 0) close(h.fd);
    h.fd = ConnectFrom(static_cast<uint16_t>(port_), from_);
    if (h.fd >= 0 && h.slow) {
      const std::string start = "GET /api/v1/status HTTP/1.1\r\nX-Slow: ";
      send(h.fd, start.data(), start.size(), MSG_NOSIGNAL);
    }
  }

  void Run() {
    for (Held& h : held_) Open(h);
    while (!stop_) {
      std::vector<pollfd> polled;
      for (const Held& h : held_) polled.push_back({h.fd, POLLIN, 0});
      poll(polled.data(), polled.size(), 100);
      int open = 0;
      for (size_t i = 0; i < held_.size(); ++i) {
        Held& h = held_[i];
        char byte = 'a';
        const bool closed = h.fd < 0 || ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                                         recv(h.fd, &byte, 1, MSG_DONTWAIT) <= 0);
        if (closed) {
          Open(h);
          ++reopened_;
          continue;
        }
        ++open;
        if (h.slow) send(h.fd, &byte, 1, MSG_NOSIGNAL);
      }
      open_ = open;
    }
  }

  const int port_;
  const std::string from_;
  std::vector<Held> held_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::atomic<int> open_{0};
  std::thread thread_;
};

// How long the connections are held: a few seconds here; KRDX_SLOW_CLIENTS_SECONDS=30
// for the full measure.
int HoldSeconds() {
  const char* text = std::getenv("KRDX_SLOW_CLIENTS_SECONDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3;
}

// Two hundred connections, four times as many as the service has threads, from four
// addresses (each within its share), held while the status is asked for again and again,
// each time on a new connection.
TEST(SlowClients, TheStatusAnswersWithinASecondWhileTwoHundredSlowOrIdleConnectionsAreHeld) {
  ServiceRig rig;
  std::vector<double> waits;
  int reopened = 0, open = 0;
  {
    std::vector<std::unique_ptr<ConnectionHolder>> holders;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
      holders.push_back(std::make_unique<ConnectionHolder>(rig.Port(), 25, 25, from));
    }
    std::this_thread::sleep_for(milliseconds(300));  // all of them under way
    const auto end = Clock::now() + std::chrono::seconds(HoldSeconds());
    while (Clock::now() < end) {
      httplib::Client client("127.0.0.1", rig.Port());
      client.set_read_timeout(5, 0);
      const auto start = Clock::now();
      const auto answer = client.Get("/api/v1/status");
      waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ASSERT_TRUE(answer) << "no answer after " << waits.back() << " ms";
      EXPECT_EQ(200, answer->status);
      std::this_thread::sleep_for(milliseconds(50));
    }
    for (const auto& holder : holders) {
      reopened += holder->Reopened();
      open += holder->Open();
    }
  }
  ASSERT_FALSE(waits.empty());
  std::sort(waits.begin(), waits.end());
  std::cout << "slow clients: " << waits.size() << " probes in " << HoldSeconds()
            << " s beside 200 held connections (" << open << " open at the end, " << reopened
            << " opened again): median " << waits[waits.size() / 2] << " ms, slowest " << waits.back()
            << " ms\n";
  EXPECT_LT(waits.back(), 1000.0);
}

TEST(SlowClients, ARequestThatDoesNotComeWholeInItsTimeIsDropped) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.requestTime = milliseconds(300); });
  const int fd = ConnectFrom(static_cast<uint16_t>(rig.Port()), "127.0.0.1");
  ASSERT_GE(fd, 0);
  const std::string start = "GET /api/v1/status HTTP/1.1\r\nX-Slow: ";
  send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  // A byte every 50 ms would keep a per-read time-out from ever passing.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    closed = send(fd, "a", 1, MSG_NOSIGNAL) < 0;
    pollfd polled{fd, POLLIN, 0};
    char byte;
    closed = closed || (poll(&polled, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0);
  }
  close(fd);
  EXPECT_TRUE(closed);
}

TEST(SlowClients, AKeptAliveConnectionIsClosedAfterItsIdleTime) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.keepAliveIdle = milliseconds(300); });
  const RawAnswer a = Exchange(static_cast<uint16_t>(rig.Port()),
                               "GET /api/v1/status HTTP/1.1\r\n" + HostLine(rig.Port()) + "\r\n", 3000);
  EXPECT_EQ(200, a.Status()) << a.text;
  EXPECT_TRUE(a.closed);  // httplib's own keeps it for 5 s
}

// One address beyond its share: its connection that waited longest for a request goes.
TEST(SlowClients, OneAddressBeyondItsShareLosesItsLongestWaitingConnection) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.connectionsPerClient = 4;
    c.requestTime = milliseconds(30000);
  });
  const auto port = static_cast<uint16_t>(rig.Port());
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    fds.push_back(ConnectFrom(port, "127.0.0.2"));
    std::this_thread::sleep_for(milliseconds(20));  // accepted in this order
  }
  pollfd first{fds[0], POLLIN, 0};
  char byte;
  EXPECT_EQ(1, poll(&first, 1, 2000));
  EXPECT_EQ(0, recv(fds[0], &byte, 1, MSG_DONTWAIT));
  for (size_t i = 1; i < fds.size(); ++i) {
    pollfd other{fds[i], POLLIN, 0};
    EXPECT_EQ(0, poll(&other, 1, 0)) << i;
  }
  const RawAnswer elsewhere = Exchange(port, "GET /api/v1/status HTTP/1.1\r\n" + HostLine(rig.Port()) +
                                                 "Connection: close\r\n\r\n", 2000, "127.0.0.3");
  EXPECT_EQ(200, elsewhere.Status()) << elsewhere.text;
  for (const int fd : fds) close(fd);
}

// Event streams hold their thread; one address may not hold them all.
TEST(SlowClients, OneAddressLeavesThreadsForOthers) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.httpThreads = 4;
    c.threadsKeptForOthers = 1;
    c.maxEventClients = 8;
  });
  const auto port = static_cast<uint16_t>(rig.Port());
  const std::string events = "GET /api/v1/events HTTP/1.1\r\n" + HostLine(rig.Port()) + "\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    fds.push_back(ConnectFrom(port, "127.0.0.2"));
    send(fds.back(), events.data(), events.size(), MSG_NOSIGNAL);
  }
  // Three streams start; the fourth waits for a thread of its address's share.
  auto started = [&] {
    int n = 0;
    for (const int fd : fds) {
      pollfd polled{fd, POLLIN, 0};
      n += poll(&polled, 1, 0) == 1 ? 1 : 0;
    }
    return n;
  };
  for (int i = 0; i < 300 && started() < 3; ++i) std::this_thread::sleep_for(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(300));  // time for a fourth to start, were it let
  EXPECT_EQ(3, started());
  const RawAnswer other = Exchange(port, "GET /api/v1/status HTTP/1.1\r\n" + HostLine(rig.Port()) +
                                             "Connection: close\r\n\r\n", 2000, "127.0.0.3");
  EXPECT_EQ(200, other.Status()) << other.text;
  rig.Service().Stop();
  for (const int fd : fds) close(fd);
}

// A stream's place comes free as soon as its client goes, not at the next ping.
TEST(SlowClients, AnEventStreamsPlaceIsFreeOnceItsClientHasGone) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.maxEventClients = 2;  // one for any client, one kept for the own page
    c.eventPing = milliseconds(60000);
  });
  const auto port = static_cast<uint16_t>(rig.Port());
  const std::string events = "GET /api/v1/events HTTP/1.1\r\n" + HostLine(rig.Port()) + "\r\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RawAnswer a;
    for (int attempt = 0; attempt < 50 && a.text.find(": connected") == std::string::npos; ++attempt) {
      a = Exchange(port, events, 300);  // closes the connection after its wait
    }
    EXPECT_EQ(200, a.Status()) << a.text;
    EXPECT_NE(std::string::npos, a.text.find(": connected")) << a.text;
  }
  rig.Service().Stop();
}

TEST(SlowClients, TheLastEventStreamIsKeptForTheOwnPage) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.maxEventClients = 3; });
  const auto port = static_cast<uint16_t>(rig.Port());
  const std::string events = "GET /api/v1/events HTTP/1.1\r\n" + HostLine(rig.Port());
  std::vector<int> fds;
  for (int i = 0; i < 2; ++i) {
    fds.push_back(ConnectFrom(port, "127.0.0.1"));
    const std::string request = events + "\r\n";
    send(fds.back(), request.data(), request.size(), MSG_NOSIGNAL);
    pollfd polled{fds.back(), POLLIN, 0};
    EXPECT_EQ(1, poll(&polled, 1, 2000));
  }
  const RawAnswer third = Exchange(port, events + "Connection: close\r\n\r\n", 1000);
  EXPECT_EQ(503, third.Status()) << third.text;
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(rig.Port()) + "\r\n";
  for (const std::string& page : {std::string("Sec-Fetch-Site: same-origin\r\n"), own}) {
    SCOPED_TRACE(page);
    RawAnswer a;  // the place the last one held comes free once it has gone
    for (int attempt = 0; attempt < 20 && a.Status() != 200; ++attempt) {
      a = Exchange(port, events + page + "\r\n", 300);
    }
    EXPECT_EQ(200, a.Status()) << a.text;
    EXPECT_NE(std::string::npos, a.text.find(": connected")) << a.text;
  }
  rig.Service().Stop();
  for (const int fd : fds) close(fd);
}

}  // namespace
}  // namespace krdx::test
