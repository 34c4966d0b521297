#include "tests/hid/FakeHid.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace krdx::test {

uint32_t FakeClock::now = 0;

Report DataReport(const std::vector<uint8_t>& data) {
  Report report(platform::kHidReportSize, 0);
  // Data goes in at index 1, behind report id 0. Bytes past 64 are dropped and short data keeps
  // its zeros: {5} gives 0, 5 and 63 zeros.
  std::copy_n(data.begin(), std::min<size_t>(data.size(), 64), report.begin() + 1);
  return report;
}

FakeHid::FakeHid() {
  // The clock is static and outlives each FakeHid, so it is set back here to give every test the
  // same start.
  FakeClock::now = 100000;
  platform::SetTickSource(FakeClock::Tick);
  platform::SetHidBackendForTesting(this);
}

FakeHid::~FakeHid() {
  platform::SetHidBackendForTesting(nullptr);
  platform::SetTickSource(nullptr);
}

void FakeHid::AddDevice(uint16_t vendorId, uint16_t productId, const std::string& path,
                        bool openable) {
  devices_.push_back(Device{vendorId, productId, path, openable});
}

void FakeHid::RenameDevice(const std::string& from, const std::string& to) {
  for (Device& device : devices_) {
    if (device.path == from) device.path = to;
  }
}

std::vector<std::string> FakeHid::OpenPaths() const {
  std::vector<std::string> paths;
  // Devices are never removed, so handle - 1 stays a valid index. A renamed device shows its new
  // path even while open.
  for (platform::HidHandle handle : open_) paths.push_back(devices_[handle - 1].path);
  return paths;
}

void FakeHid::Enumerate(platform::HidVisitor visit, void* context) {
  for (const Device& device : devices_) {
    platform::HidDeviceInfo info;
    info.vendorId = device.vendorId;
    info.productId = device.productId;
    info.path = device.path.c_str();
    if (!visit(info, context)) return;
  }
}

platform::HidHandle FakeHid::Open(const char* path) {
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].path != path || !devices_[i].openable) continue;
    const auto handle = static_cast<platform::HidHandle>(i + 1);
    open_.push_back(handle);
    return handle;
  }
  return platform::kInvalidHid;
}

platform::HidIoResult FakeHid::Write(platform::HidHandle device, const uint8_t* report,
                                     uint32_t waitMs) {
  if (std::find(open_.begin(), open_.end(), device) == open_.end()) {
    return platform::HidIoResult::kFailed;
  }
  Report output(report, report + platform::kHidReportSize);
  // Logged before the stall check, so a stalled report is counted too: with stallFrom_ at 1 the
  // first write passes and the second times out.
  writes_.push_back(WriteCall{devices_[device - 1].path, output, waitMs});
  if (writes_.size() > stallFrom_) {
    FakeClock::Advance(waitMs);  // the whole wait passes; the report never goes out
    return platform::HidIoResult::kTimedOut;
  }
  FakeClock::Advance(1);
  if (responder_) responder_(*this, output);
  return platform::HidIoResult::kDone;
}

platform::HidIoResult FakeHid::Read(platform::HidHandle device, uint8_t* report, int32_t length,
                                    uint32_t waitMs, int32_t* transferred) {
  if (std::find(open_.begin(), open_.end(), device) == open_.end()) {
    return platform::HidIoResult::kFailed;
  }
  readWaits_.push_back(waitMs);
  if (!partial_.empty()) {
    const int32_t count = std::min<int32_t>(length, static_cast<int32_t>(partial_.size()));
    std::memcpy(report, partial_.data(), static_cast<size_t>(count));
    partial_.clear();
    *transferred = count;
    FakeClock::Advance(1);
    return platform::HidIoResult::kDone;
  }
  if (inputs_.empty()) {
    // An interval longer than the wait is not carried over to the next read, so such reads time
    // out each time.
    if (emptyInterval_ == 0 || emptyInterval_ > waitMs) {
      FakeClock::Advance(waitMs);
      return platform::HidIoResult::kTimedOut;
    }
    inputs_.push_back(InputReport{DataReport({}), emptyInterval_});
  }
  InputReport& next = inputs_.front();
  if (next.delayMs > waitMs) {
    // Still on its way when the wait ends: the caller gets nothing and the report
    // stays with the device for a later read.
    next.delayMs -= waitMs;
    FakeClock::Advance(waitMs);
    return platform::HidIoResult::kTimedOut;
  }
  FakeClock::Advance(next.delayMs);
  // Copied because pop_front destroys the report that next refers to.
  const Report whole = next.report;
  const int32_t split = next.splitAt;
  inputs_.pop_front();
  int32_t count = std::min<int32_t>(length, static_cast<int32_t>(whole.size()));
  if (split > 0 && split < count) {
    partial_.assign(whole.begin() + split, whole.end());
    count = split;
  }
  std::memcpy(report, whole.data(), static_cast<size_t>(count));
  *transferred = count;
  return platform::HidIoResult::kDone;
}

bool FakeHid::DiscardInput(platform::HidHandle device) {
  ++discards_;
  return std::find(open_.begin(), open_.end(), device) != open_.end();
}

void FakeHid::Close(platform::HidHandle device) {
  const auto it = std::find(open_.begin(), open_.end(), device);
  if (it != open_.end()) open_.erase(it);
}

}  // namespace krdx::test
