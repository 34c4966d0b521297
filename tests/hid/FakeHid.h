// A stand-in for the HID devices this machine does not have, put in at the platform
// layer's edge (platform::SetHidBackendForTesting). Time runs on a fake tick source that
// only the fake device moves: a wait it is asked to sit out, or a report that takes a
// while, advances the clock by that much, so no test sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/HidDevice.h"

namespace krdx::test {

using Report = std::vector<uint8_t>;  // 65 bytes: report id, then 64 data bytes

// The fake tick source, installed while a FakeHid lives.
struct FakeClock {
  static uint32_t now;
  static uint32_t Tick() { return now; }
  static void Advance(uint32_t ms) { now += ms; }
};

// One input report the device will send, after it has taken delayMs.
struct InputReport {
  Report report;
  uint32_t delayMs = 1;
  // Hand the report over in two transfers, the first of this many bytes (0: whole).
  int32_t splitAt = 0;
};

// Builds a 65-byte report from up to 64 data bytes.
Report DataReport(const std::vector<uint8_t>& data);

class FakeHid : public platform::HidBackend {
 public:
  struct Device {
    uint16_t vendorId;
    uint16_t productId;
    std::string path;
    bool openable = true;
  };
  struct WriteCall {
    std::string path;
    Report report;
    uint32_t waitMs;
  };
  // Called with every output report the device took; may queue input reports.
  using Responder = std::function<void(FakeHid& hid, const Report& output)>;

  FakeHid();
  ~FakeHid() override;
  FakeHid(const FakeHid&) = delete;
  FakeHid& operator=(const FakeHid&) = delete;

  void AddDevice(uint16_t vendorId, uint16_t productId, const std::string& path,
                 bool openable = true);
  // The device is listed under a new path from now on (it was re-plugged, or the system
  // spells the path differently between listings).
  void RenameDevice(const std::string& from, const std::string& to);
  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  void QueueInput(InputReport input) { inputs_.push_back(std::move(input)); }
  // After the queue runs dry, reports whose first data byte is 0 keep coming, one
  // every intervalMs.
  void SendEmptyReportsForever(uint32_t intervalMs) { emptyInterval_ = intervalMs; }
  // Output reports from this one on (counting from 0) are never taken by the device.
  void StallWritesFrom(size_t index) { stallFrom_ = index; }

  const std::vector<WriteCall>& Writes() const { return writes_; }
  const std::vector<uint32_t>& ReadWaits() const { return readWaits_; }
  std::vector<std::string> OpenPaths() const;
  size_t QueuedInputs() const { return inputs_.size(); }

  // platform::HidBackend
  void Enumerate(platform::HidVisitor visit, void* context) override;
  platform::HidHandle Open(const char* path) override;
  platform::HidIoResult Write(platform::HidHandle device, const uint8_t* report,
                              uint32_t waitMs) override;
  platform::HidIoResult Read(platform::HidHandle device, uint8_t* report, int32_t length,
                             uint32_t waitMs, int32_t* transferred) override;
  // The queued input reports are still on their way (each comes during a read's wait), so
  // none is there to drop; the call is counted.
  bool DiscardInput(platform::HidHandle device) override;
  void Close(platform::HidHandle device) override;
  size_t Discards() const { return discards_; }

 private:
  std::vector<Device> devices_;
  std::vector<platform::HidHandle> open_;  // index into devices_ + 1 per open handle
  std::deque<InputReport> inputs_;
  Report partial_;  // the rest of a split report
  uint32_t emptyInterval_ = 0;
  size_t stallFrom_ = SIZE_MAX;
  Responder responder_;
  std::vector<WriteCall> writes_;
  std::vector<uint32_t> readWaits_;
  size_t discards_ = 0;
};

}  // namespace krdx::test
