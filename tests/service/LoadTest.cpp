// Many clients at once, and the reader's queue: one owner of the reader, a bounded queue,
// deadlines that drop jobs rather than run them late.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <iostream>
#include <thread>
#include <vector>

#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Load, ThirtyTwoClientsReadAtOnceAndTheReaderIsNeverShared) {
  ServiceRig rig(ReaderRoute::kPipe, [](service::ServiceConfig& c) {
    c.queueDeadline = milliseconds(400);  // some requests wait too long: 504
    c.pollInterval = milliseconds(5);     // polling between the reads as well
  });
  rig.PlaceIdentityAndTypeA();
  // An events client, so that the polling really runs between the jobs.
  std::atomic<bool> stop{false};
  std::thread events([&] {
    httplib::Client client("127.0.0.1", rig.Port());
    client.Get("/api/v1/events", [&](const char*, size_t) { return !stop.load(); });
  });

  constexpr int kClients = 32;
  std::vector<HttpAnswer> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { answers[i] = rig.Post("/api/v1/identity/read", R"({"photo": "none"})"); });
  }
  for (auto& t : clients) t.join();
  int served = 0;
  for (const HttpAnswer& a : answers) {
    if (a.status == 200) {
      ++served;
      EXPECT_EQ("张示例", a.json["card"]["name"]) << a.body;
      EXPECT_EQ("999999198001010011", a.json["card"]["id_number"]) << a.body;
    } else {
      EXPECT_TRUE(a.status == 503 || a.status == 504) << a.status << " " << a.body;
      EXPECT_TRUE(a.ErrorName() == "SERVICE_BUSY" || a.ErrorName() == "SERVICE_DEADLINE_PASSED")
          << a.body;
    }
  }
  EXPECT_GT(served, 0);
  std::cout << "load: " << served << " of " << kClients << " reads served\n";
  stop = true;
  rig.Service().Stop();  // ends the event stream
  events.join();
  EXPECT_EQ(0, rig.Service().Worker().OverlapViolations());
}

// A worker whose jobs are plain functions; the reader is the simulator on the host pipe.
class Queue : public ::testing::Test {
 protected:
  Queue() : adapter_(reader_), worker_([this] { return adapter_.Open(); }, 1) { worker_.Start(); }
  ~Queue() override { worker_.Stop(); }

  // A job that holds the worker for `ms`.
  service::ReaderWorker::Job Busy(int ms) {
    return [this, ms](KRDX_HANDLE) {
      started_ = true;
      std::this_thread::sleep_for(milliseconds(ms));
      return service::Success();
    };
  }
  // Runs a job of `ms` on another thread and returns once the worker has begun it.
  std::thread Hold(int ms) {
    started_ = false;
    std::thread holder([this, ms] { worker_.Run(Busy(ms), Clock::now() + milliseconds(5000)); });
    while (!started_) std::this_thread::yield();
    return holder;
  }
  void WaitUntilQueued(size_t jobs) {
    while (worker_.QueuedJobs() < jobs) std::this_thread::yield();
  }

  std::atomic<bool> started_{false};

  sim::ReaderSim reader_;
  sim::TransferAdapter adapter_;
  service::ReaderWorker worker_;
};

TEST_F(Queue, AJobWhoseDeadlinePassesInTheQueueIsDroppedNotRunLate) {
  std::thread holder = Hold(1500);
  std::atomic<bool> ran{false};
  const auto start = Clock::now();
  const service::ApiReply late = worker_.Run(
      [&](KRDX_HANDLE) {
        ran = true;
        return service::Success();
      },
      Clock::now() + milliseconds(50));
  EXPECT_EQ(504, late.status);
  EXPECT_EQ("SERVICE_DEADLINE_PASSED", late.body["error"]["name"]);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));  // at its deadline, not after the holder
  holder.join();
  worker_.Run(Busy(0), Clock::now() + milliseconds(1000));  // the queue is served after it
  EXPECT_FALSE(ran);
}

TEST_F(Queue, AFullQueueAnswersBusyAtOnceWithRetryAfter) {
  std::thread holder = Hold(300);
  std::thread queued([&] { EXPECT_EQ(200, worker_.Run(Busy(0), Clock::now() + milliseconds(5000)).status); });
  WaitUntilQueued(1);
  const service::ApiReply busy = worker_.Run(Busy(0), Clock::now() + milliseconds(2000));
  EXPECT_EQ(503, busy.status);
  EXPECT_EQ("SERVICE_BUSY", busy.body["error"]["name"]);
  EXPECT_EQ("1", busy.headers.at("Retry-After"));
  holder.join();
  queued.join();
}

TEST_F(Queue, JobsRunOnTheWorkerThreadOneAtATime) {
  std::vector<std::thread> callers;
  std::atomic<int> inside{0}, most{0};
  std::set<std::thread::id> threads;
  std::mutex mutex;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      // The queue holds one job: callers that find it full try again.
      while (worker_.Run(
          [&](KRDX_HANDLE) {
            const int now = ++inside;
            most = std::max(most.load(), now);
            {
              std::lock_guard<std::mutex> lock(mutex);
              threads.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(milliseconds(2));
            --inside;
            return service::Success();
          },
          Clock::now() + milliseconds(5000)).status == 503) {
        std::this_thread::yield();
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(1, most.load());
  EXPECT_EQ(1u, threads.size());
  EXPECT_EQ(0, worker_.OverlapViolations());
}

}  // namespace
}  // namespace krdx::test
