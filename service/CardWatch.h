// Looks at the reader's field while the worker is idle and tells the events stream when a
// card arrives or leaves, and when the reader comes and goes.
//
// Thread-safety: Poll runs on the reader's worker only.
#pragma once

#include <functional>
#include <string>

#include "krdxReadCardDriver.h"
#include "service/EventHub.h"

namespace krdx::service {

// "identity", "typeA", "typeB", or "" for an empty field.
std::string DetectCardKind(KRDX_HANDLE handle);

class CardWatch {
 public:
  explicit CardWatch(EventHub& hub) : hub_(hub) {}

  // The worker's idle task; `acquire` gives the open reader's handle or -1.
  void Poll(const std::function<KRDX_HANDLE()>& acquire);

 private:
  EventHub& hub_;
  std::string kind_;
  bool readerOpen_ = true;  // the first failed open is news
};

}  // namespace krdx::service
