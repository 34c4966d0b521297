// Server-Sent Events fan-out: every subscriber gets every event published after it joined.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krdx::service {

class EventHub {
 public:
  class Subscriber {
   public:
    // The next event's text, or "" when none came within `wait`; false once the hub closed
    // and nothing is left.
    bool Next(std::string& text, std::chrono::milliseconds wait);

   private:
    friend class EventHub;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> pending_;
    bool closed_ = false;
  };

  explicit EventHub(size_t maxSubscribers) : maxSubscribers_(maxSubscribers) {}

  // Null when the hub is full or closed; the last place is kept for `ownPage`.
  std::shared_ptr<Subscriber> Subscribe(bool ownPage);
  void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  bool HasSubscribers() const;
  // Sends "event: NAME" with one data line of JSON.
  void Publish(const std::string& name, const std::string& json);
  // Ends every stream; later subscriptions are refused.
  void Close();

 private:
  const size_t maxSubscribers_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

// The text of one event on the stream.
std::string EventText(const std::string& name, const std::string& json);

}  // namespace krdx::service
