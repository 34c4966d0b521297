// The reader going away and coming back while the service runs, and the events stream
// that tells a page about cards arriving and leaving.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Faults, AStoppedReaderIsUnavailableAndItsReturnNeedsNoRestart) {
  ServiceRig rig(ReaderRoute::kTcp);
  rig.PlaceIdentityAndTypeA();
  ASSERT_EQ(200, rig.Post("/api/v1/card/scan").status);
  const int opensBefore = rig.Service().Worker().OpenCount();

  rig.ReaderTcp().Stop();
  for (int attempt = 0; attempt < 2; ++attempt) {  // the broken link, then the failed open
    const auto start = Clock::now();
    const HttpAnswer gone = rig.Post("/api/v1/identity/read");
    EXPECT_EQ(503, gone.status) << gone.body;
    EXPECT_LT(Clock::now() - start, milliseconds(3000));  // the link time-out is 1 s
    EXPECT_FALSE(rig.Get("/api/v1/status").json["reader"]["open"].get<bool>());
  }

  ASSERT_TRUE(rig.ReaderTcp().Start("127.0.0.1", rig.ReaderPort()));
  const HttpAnswer back = rig.Post("/api/v1/identity/read");
  EXPECT_EQ(200, back.status) << back.body;
  EXPECT_EQ("张示例", back.json["card"]["name"]);
  EXPECT_EQ(opensBefore + 1, rig.Service().Worker().OpenCount());
  EXPECT_TRUE(rig.Get("/api/v1/status").json["reader"]["open"].get<bool>());
}

// An events client on its own thread, collecting what the stream says.
class EventsClient {
 public:
  explicit EventsClient(int port)
      : thread_([this, port] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(10, 0);
          client.Get("/api/v1/events", [this](const char* data, size_t size) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              text_.append(data, size);
            }
            changed_.notify_all();
            return !stop_.load();
          });
        }) {}
  ~EventsClient() {
    stop_ = true;
    thread_.join();
  }
  // Waits until the stream has said `part` after what earlier waits consumed.
  bool WaitFor(const std::string& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      return text_.find(part, consumed_) != std::string::npos;
    });
    if (seen) consumed_ = text_.find(part, consumed_) + part.size();
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  size_t consumed_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Events, CardsArrivingAndLeavingAreToldByKind) {
  ServiceRig rig(ReaderRoute::kPipe,
                 [](service::ServiceConfig& c) { c.pollInterval = milliseconds(20); });
  rig.Reader().RemoveCard();
  {
    EventsClient events(rig.Port());
    ASSERT_TRUE(events.WaitFor(": connected"));
    struct Step {
      std::string card;  // "" removes the card
      std::string said;
    };
    const std::vector<Step> steps = {
        {"id", "event: card\ndata: {\"kind\":\"identity\"}"},
        {"", "event: removed\ndata: {\"kind\":\"identity\"}"},
        {"a", "event: card\ndata: {\"kind\":\"typeA\"}"},
        {"b", "event: removed\ndata: {\"kind\":\"typeA\"}\n\nevent: card\ndata: {\"kind\":\"typeB\"}"},
        {"", "event: removed\ndata: {\"kind\":\"typeB\"}"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.said);
      if (step.card.empty()) {
        rig.Reader().RemoveCard();
      } else {
        rig.PlaceCard(step.card);
      }
      EXPECT_TRUE(events.WaitFor(step.said));
    }
    // A read between polls is not disturbed by them.
    rig.PlaceIdentityAndTypeA();
    EXPECT_TRUE(events.WaitFor("\"identity\""));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(200, rig.Post("/api/v1/identity/read").status);
    rig.Service().Stop();  // ends the stream, so the client returns
  }
  EXPECT_EQ(0, rig.Service().Worker().OverlapViolations());
}

TEST(Events, TheReaderGoingAndComingBackIsTold) {
  ServiceRig rig(ReaderRoute::kTcp,
                 [](service::ServiceConfig& c) { c.pollInterval = milliseconds(20); });
  rig.PlaceCard("a");
  {
    EventsClient events(rig.Port());
    ASSERT_TRUE(events.WaitFor("event: card\ndata: {\"kind\":\"typeA\"}"));
    rig.ReaderTcp().Stop();
    // The card is no longer seen, then the reader cannot be opened again.
    EXPECT_TRUE(events.WaitFor("event: removed"));
    EXPECT_TRUE(events.WaitFor("event: reader\ndata: {\"open\":false}"));
    ASSERT_TRUE(rig.ReaderTcp().Start("127.0.0.1", rig.ReaderPort()));
    EXPECT_TRUE(events.WaitFor("event: reader\ndata: {\"open\":true}"));
    EXPECT_TRUE(events.WaitFor("event: card\ndata: {\"kind\":\"typeA\"}"));
    rig.Service().Stop();
  }
}

TEST(Events, StreamsBeyondTheLimitAreRefused) {
  // Two for any client, the third kept for the service's own page.
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) { c.maxEventClients = 3; });
  {
    EventsClient first(rig.Port()), second(rig.Port());
    ASSERT_TRUE(first.WaitFor(": connected"));
    ASSERT_TRUE(second.WaitFor(": connected"));
    const HttpAnswer third = rig.Get("/api/v1/events");
    EXPECT_EQ(503, third.status);
    EXPECT_EQ("SERVICE_BUSY", third.ErrorName());
    EXPECT_FALSE(third.Header("Retry-After").empty());
    rig.Service().Stop();
  }
}

TEST(Events, NoPollingWithoutListeners) {
  ServiceRig rig(ReaderRoute::kPipe,
                 [](service::ServiceConfig& c) { c.pollInterval = milliseconds(5); });
  ASSERT_TRUE(rig.Get("/api/v1/status").json["reader"]["open"].get<bool>());  // opened at start
  rig.Reader().ClearLog();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(rig.Reader().Log().empty());
}

}  // namespace
}  // namespace krdx::test
