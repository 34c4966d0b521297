// The reader as a hidraw node, at the system calls' edge: this machine has no USB reader,
// so the library's hidraw backend opens a plain file that a test's sysfs tree names as the
// reader's node, and this layer takes the calls on that file's descriptors as a hidraw node
// would: each write one output report for the simulated reader, each read the next input
// report (its 64 data bytes, hidraw's form for a device without numbered reports; a read
// shorter than the report drops the rest of it) or EAGAIN when none is queued. The reader
// answers at once, in the caller's thread. A wait with nothing to report passes at once in
// the layer's virtual clock. Calls on any other descriptor go to the inner calls.
//
// Not thread-safe: one thread drives the library and, through it, the reader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/posix/SystemCalls.h"
#include "sim/Framing.h"
#include "sim/ReaderSim.h"

namespace krdx::faults {

class HidrawNode : public platform::posix::SystemCalls {
 public:
  // Lays out, below `root`, a sysfs class directory listing one reader (vendor 0x051A,
  // product 0x511B) and its node, and points the hidraw backend at them; undone by the
  // destructor.
  HidrawNode(platform::posix::SystemCalls& inner, sim::ReaderSim& reader, const std::string& root);
  ~HidrawNode() override;
  HidrawNode(const HidrawNode&) = delete;
  HidrawNode& operator=(const HidrawNode&) = delete;

  bool Ready() const { return ready_; }
  // Input reports the reader queued that no read has taken.
  size_t QueuedReports() const { return toHost_.size(); }

  int Poll(pollfd* entries, nfds_t count, int timeoutMs) override;
  ssize_t Read(int fd, void* buffer, size_t length) override;
  ssize_t Write(int fd, const void* data, size_t length) override;
  int Close(int fd) override { return inner_.Close(fd); }
  uint64_t MonotonicMs() override { return now_; }
  void SleepMs(uint32_t milliseconds) override { now_ += milliseconds; }

 private:
  bool IsNode(int fd) const;

  platform::posix::SystemCalls& inner_;
  sim::ReaderSim& reader_;
  std::string root_;
  bool ready_ = false;
  dev_t nodeDevice_ = 0;
  ino_t nodeInode_ = 0;
  sim::HidReportFramer framer_;
  std::deque<sim::HidReport> toHost_;
  uint64_t now_ = 1000000;
};

}  // namespace krdx::faults
