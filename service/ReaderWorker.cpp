#include "service/ReaderWorker.h"

#include "service/PersonalData.h"
#include "service/ReaderErrors.h"

namespace krdx::service {

struct ReaderWorker::Pending {
  enum class State { kQueued, kRunning, kDone, kExpired, kCancelled };
  Job job;
  Clock::time_point deadline;
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::kQueued;
  ApiReply reply;

  void Finish(State final, ApiReply answer = {}) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      state = final;
      reply = std::move(answer);
    }
    changed.notify_all();
  }
};

namespace {

ApiReply DeadlinePassed() {
  return Failure(kDeadlinePassed, "The request waited too long for the reader and was dropped.");
}

// Counts a use of the reader and flags any overlap or any use outside the worker thread.
class UseGuard {
 public:
  UseGuard(std::atomic<int>& inUse, std::atomic<int>& violations, std::thread::id owner)
      : inUse_(inUse) {
    if (inUse_.fetch_add(1) != 0 || std::this_thread::get_id() != owner) ++violations;
  }
  ~UseGuard() { inUse_.fetch_sub(1); }
  UseGuard(const UseGuard&) = delete;
  UseGuard& operator=(const UseGuard&) = delete;

 private:
  std::atomic<int>& inUse_;
};

}  // namespace

ReaderWorker::ReaderWorker(std::function<KRDX_HANDLE()> openReader, size_t capacity)
    : openReader_(std::move(openReader)), capacity_(capacity) {}

ReaderWorker::~ReaderWorker() { Stop(); }

void ReaderWorker::SetIdleTask(std::chrono::milliseconds interval, IdleTask task) {
  idleInterval_ = interval;
  idleTask_ = std::move(task);
}

void ReaderWorker::Start() {
  thread_ = std::thread([this] {
    workerId_ = std::this_thread::get_id();
    {
      UseGuard use(inUse_, violations_, workerId_);
      Acquire();  // at start, so that the first status already knows the reader
    }
    Loop();
  });
}

void ReaderWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  ExpireQueued();
}

ApiReply ReaderWorker::Run(Job job, Clock::time_point deadline) {
  auto pending = std::make_shared<Pending>();
  pending->job = std::move(job);
  pending->deadline = deadline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return Failure(kStopping, "The service is stopping.");
    if (queue_.size() >= capacity_) {
      ApiReply busy = Failure(kBusy, "The reader is busy with other requests; try again shortly.");
      busy.headers["Retry-After"] = "1";
      return busy;
    }
    queue_.push_back(pending);
  }
  wake_.notify_one();

  using State = Pending::State;
  std::unique_lock<std::mutex> lock(pending->mutex);
  auto finished = [&] { return pending->state == State::kDone || pending->state == State::kExpired; };
  if (!pending->changed.wait_until(lock, deadline, finished)) {
    if (pending->state == State::kQueued) {
      pending->state = State::kCancelled;
      lock.unlock();
      std::lock_guard<std::mutex> queueLock(mutex_);
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (*it == pending) {
          queue_.erase(it);
          break;
        }
      }
      return DeadlinePassed();
    }
    pending->changed.wait(lock, finished);  // running: a started job always finishes
  }
  // Moved, not copied: a copy would leave the card's data behind in the queue's record.
  return pending->state == State::kExpired ? DeadlinePassed() : std::move(pending->reply);
}

ReaderSnapshot ReaderWorker::Snapshot(Clock::time_point deadline) {
  if (!LastSnapshot().open) Run([](KRDX_HANDLE) { return Success(); }, deadline);
  return LastSnapshot();
}

ReaderSnapshot ReaderWorker::LastSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

size_t ReaderWorker::QueuedJobs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void ReaderWorker::Loop() {
  for (;;) {
    std::shared_ptr<Pending> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ready = [&] { return stopping_ || !queue_.empty(); };
      if (idleInterval_.count() > 0 && idleTask_) {
        wake_.wait_for(lock, idleInterval_, ready);
      } else {
        wake_.wait(lock, ready);
      }
      if (stopping_) break;
      if (!queue_.empty()) {
        job = queue_.front();
        queue_.pop_front();
      }
    }
    if (job) {
      Execute(job);
    } else {
      RunIdle();
    }
  }
  UseGuard use(inUse_, violations_, workerId_);
  CloseReader();
}

void ReaderWorker::Execute(const std::shared_ptr<Pending>& job) {
  using State = Pending::State;
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    if (job->state == State::kCancelled) return;
    if (Clock::now() > job->deadline) {
      job->state = State::kExpired;
      job->changed.notify_all();
      return;
    }
    job->state = State::kRunning;
  }
  job->Finish(State::kDone, OnReader(job->job));
}

ApiReply ReaderWorker::OnReader(const Job& job) {
  UseGuard use(inUse_, violations_, workerId_);
  const KRDX_HANDLE handle = Acquire();
  if (handle == KRDX_INVALID_HANDLE) {
    return Failure(kReaderUnavailable, "The card reader cannot be opened: is it attached?");
  }
  ApiReply reply = job(handle);
  const int32_t code = KRDXGetErrorCode(handle);
  if (IsLinkFailure(code)) {
    CloseReader();
    WipeJson(reply.body);
    reply = ReaderFailure(kReaderUnavailable.httpStatus, code);
  }
  return reply;
}

void ReaderWorker::RunIdle() {
  UseGuard use(inUse_, violations_, workerId_);
  idleTask_([this] { return Acquire(); });
  if (handle_ != KRDX_INVALID_HANDLE && IsLinkFailure(KRDXGetErrorCode(handle_))) CloseReader();
}

KRDX_HANDLE ReaderWorker::Acquire() {
  if (handle_ != KRDX_INVALID_HANDLE) return handle_;
  handle_ = openReader_ ? openReader_() : KRDX_INVALID_HANDLE;
  if (handle_ == KRDX_INVALID_HANDLE) return handle_;
  ++opens_;
  char deviceNumber[64] = {};
  char serial[65] = {};
  const bool named = KRDXGetDeviceNo(handle_, deviceNumber, sizeof deviceNumber) &&
                     KRDXGetMcuSerailNo(handle_, serial, 64);
  if (!named && IsLinkFailure(KRDXGetErrorCode(handle_))) {
    CloseReader();
    return handle_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = {true, deviceNumber, serial};
  return handle_;
}

void ReaderWorker::CloseReader() {
  if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
  handle_ = KRDX_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = {};
}

void ReaderWorker::ExpireQueued() {
  std::deque<std::shared_ptr<Pending>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(queue_);
  }
  for (const auto& job : left) job->Finish(Pending::State::kDone, Failure(kStopping, "The service is stopping."));
}

}  // namespace krdx::service
