#include "service/EventHub.h"

#include <algorithm>

namespace krdx::service {
namespace {
// A slow client must not make the hub hold events without end.
constexpr size_t kMaxPendingEvents = 64;
}  // namespace

std::string EventText(const std::string& name, const std::string& json) {
  return "event: " + name + "\ndata: " + json + "\n\n";
}

bool EventHub::Subscriber::Next(std::string& text, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return closed_ || !pending_.empty(); });
  if (!pending_.empty()) {
    text = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }
  text.clear();
  return !closed_;
}

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe(bool ownPage) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t places = ownPage || maxSubscribers_ < 2 ? maxSubscribers_ : maxSubscribers_ - 1;
  if (closed_ || subscribers_.size() >= places) return nullptr;
  subscribers_.push_back(std::make_shared<Subscriber>());
  return subscribers_.back();
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber),
                     subscribers_.end());
}

bool EventHub::HasSubscribers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !subscribers_.empty();
}

void EventHub::Publish(const std::string& name, const std::string& json) {
  const std::string text = EventText(name, json);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : subscribers_) {
    {
      std::lock_guard<std::mutex> own(s->mutex_);
      if (s->pending_.size() >= kMaxPendingEvents) s->pending_.pop_front();
      s->pending_.push_back(text);
    }
    s->ready_.notify_one();
  }
}

void EventHub::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (const auto& s : subscribers_) {
    {
      std::lock_guard<std::mutex> own(s->mutex_);
      s->closed_ = true;
    }
    s->ready_.notify_all();
  }
}

}  // namespace krdx::service
