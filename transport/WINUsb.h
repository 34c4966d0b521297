// The USB HID transport over the platform's HID devices: reader frames as runs of
// 64-byte reports.
#pragma once

#include "transport/HidDeviceTable.h"
#include "transport/TavroUsb.h"

namespace krdx {

constexpr int kHidReportData = platform::kHidReportSize - 1;  // 64 frame bytes per report
constexpr int kHidFollowData = kHidReportData - 1;            // 63 after a header byte
constexpr uint8_t kHidMoreFollows = 0xFF;  // header of a report with more to come
// A single report may take this long even when the caller's time-out is shorter.
constexpr uint32_t kHidMinReportWaitMs = 1000;
constexpr uint32_t kHidWriteWaitMs = 5000;

class CWINUsb : public CTavroUsb {
 public:
  // Lists the HID devices present.
  CWINUsb();
  ~CWINUsb() override;
  CWINUsb(const CWINUsb&) = delete;
  CWINUsb& operator=(const CWINUsb&) = delete;

  bool Open(uint16_t vendorId, uint16_t productId, int32_t index) override;
  bool ReadFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) override;
  bool WriteFrame(const uint8_t* data, int32_t length) override;
  void Close() override;
  int32_t CountDevices(uint16_t vendorId, uint16_t productId) override;
  bool ReadReport(uint8_t* buffer, int32_t length, uint32_t timeoutMs) override;

  const HidDeviceTable& Table() const { return table; }
  const char* DevicePath() const { return devicePath; }

 private:
  // The open entry of the device this transport uses, or null.
  HidDeviceEntry* OpenDevice();
  bool WriteReport(const uint8_t* report);

  HidDeviceTable table;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  char devicePath[kHidDevicePathSize] = {};
};

}  // namespace krdx
