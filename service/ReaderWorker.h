// The one thread that owns the reader.
//
// The library keeps process-wide state and its calls must not overlap, so every reader
// operation of the service runs here, one after the other. HTTP threads hand in jobs
// through a bounded queue and wait for the answer:
//   - a full queue answers 503 (SERVICE_BUSY) with Retry-After at once;
//   - a job still queued when its deadline passes is dropped, never run late, and its
//     request answers 504; a job already running is waited for;
//   - the reader is opened when the worker starts and whenever a job finds it closed; a
//     link failure (reader error 1, 3 or 4) closes it and answers 503, so a reader that was
//     unplugged, or a simulator that was restarted, is taken up again by the next job.
// While no job is waiting, the idle task (card polling) runs every idle interval.
//
// Thread-safety: Run, Snapshot, Stop and the counters may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "krdxReadCardDriver.h"
#include "service/ApiReply.h"

namespace krdx::service {

// What is known of the reader without asking it.
struct ReaderSnapshot {
  bool open = false;
  std::string deviceNumber;
  std::string mcuSerial;
};

class ReaderWorker {
 public:
  using Clock = std::chrono::steady_clock;
  // A reader operation; runs on the worker thread with an open handle.
  using Job = std::function<ApiReply(KRDX_HANDLE)>;
  // The idle task; `acquire` opens the reader if needed and gives its handle, or -1.
  using Acquirer = std::function<KRDX_HANDLE()>;
  using IdleTask = std::function<void(const Acquirer& acquire)>;

  ReaderWorker(std::function<KRDX_HANDLE()> openReader, size_t capacity);
  ~ReaderWorker();
  ReaderWorker(const ReaderWorker&) = delete;
  ReaderWorker& operator=(const ReaderWorker&) = delete;

  // Set before Start. An interval of 0 never runs the task.
  void SetIdleTask(std::chrono::milliseconds interval, IdleTask task);
  void Start();
  // Finishes the running job, answers the queued ones 503 and closes the reader.
  void Stop();

  // Runs `job` on the worker and returns its answer, or the queue's own 503 or 504.
  ApiReply Run(Job job, Clock::time_point deadline);
  // Opens the reader if it is closed (as a job), then tells what is known of it.
  ReaderSnapshot Snapshot(Clock::time_point deadline);
  ReaderSnapshot LastSnapshot() const;

  // Times the reader was entered while another use was under way or from a thread
  // other than the worker's: always 0 unless the design is broken.
  int OverlapViolations() const { return violations_.load(); }
  size_t QueuedJobs() const;
  int OpenCount() const { return opens_.load(); }

 private:
  struct Pending;
  void Loop();
  void Execute(const std::shared_ptr<Pending>& job);
  ApiReply OnReader(const Job& job);
  void RunIdle();
  KRDX_HANDLE Acquire();
  void CloseReader();
  void ExpireQueued();

  std::function<KRDX_HANDLE()> openReader_;
  const size_t capacity_;
  std::chrono::milliseconds idleInterval_{0};
  IdleTask idleTask_;

  mutable std::mutex mutex_;  // queue_, stopping_, snapshot_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Pending>> queue_;
  bool stopping_ = false;
  ReaderSnapshot snapshot_;

  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;  // worker thread only
  std::thread thread_;
  std::atomic<std::thread::id> workerId_{};
  std::atomic<int> inUse_{0};
  std::atomic<int> violations_{0};
  std::atomic<int> opens_{0};
};

}  // namespace krdx::service
