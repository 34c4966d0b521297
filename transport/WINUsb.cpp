// Frames to the reader: the first report carries frame bytes 0..63, every further one a
// header byte (0xFF while more than 63 bytes remain, else their count) and up to 63 more.
// Frames from the reader: the first report's byte 0 is the length byte L; every further
// report's header byte is skipped. Reports whose first data byte is 0 are not answers.
#include "transport/WINUsb.h"

#include <cstring>

#include "platform/Clock.h"

namespace krdx {
namespace {

bool RecordDevice(const platform::HidDeviceInfo& device, void* context) {
  // Every HID device is recorded, readers or not; a full table drops the rest.
  static_cast<HidDeviceTable*>(context)->FindOrAdd(device.vendorId, device.productId,
                                                   device.path);
  return true;
}

}  // namespace

CWINUsb::CWINUsb() {
  table.Clear();
  platform::HidEnumerate(RecordDevice, &table);
}

CWINUsb::~CWINUsb() {
  Close();
  table.CloseAll();
}

bool CWINUsb::Open(uint16_t vendor, uint16_t product, int32_t index) {
  vendorId = vendor;
  productId = product;
  if (!table.FindFirst(vendorId, productId, devicePath)) return false;
  for (int32_t i = 0; i < index; ++i) {
    if (!table.FindNext(vendorId, productId, devicePath)) return false;
  }
  return table.OpenEntry(vendorId, productId, devicePath);
}

HidDeviceEntry* CWINUsb::OpenDevice() {
  HidDeviceEntry* entry = table.Find(vendorId, productId, devicePath);
  return entry != nullptr && entry->IsOpen() ? entry : nullptr;
}

bool CWINUsb::WriteReport(const uint8_t* report) {
  HidDeviceEntry* entry = OpenDevice();
  if (entry == nullptr) return false;
  // A write the device has not taken after the wait is given up (and cancelled by the
  // platform layer, so the report buffer is free again).
  return platform::HidWrite(entry->handle, report, kHidWriteWaitMs) ==
         platform::HidIoResult::kDone;
}

bool CWINUsb::WriteFrame(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return false;
  // Reports the reader sent since the last read (an answer that came after its read had
  // given up) would be read as this command's answer.
  HidDeviceEntry* entry = OpenDevice();
  if (entry == nullptr || !platform::HidDiscardInput(entry->handle)) return false;
  uint8_t report[platform::kHidReportSize] = {};
  const int32_t first = length < kHidReportData ? length : kHidReportData;
  std::memcpy(report + 1, data, static_cast<size_t>(first));
  if (!WriteReport(report)) return false;

  int32_t sent = first;
  while (sent < length) {
    const int32_t remaining = length - sent;
    const int32_t piece = remaining > kHidFollowData ? kHidFollowData : remaining;
    std::memset(report, 0, sizeof report);
    report[1] = remaining > kHidFollowData ? kHidMoreFollows : static_cast<uint8_t>(remaining);
    std::memcpy(report + 2, data + sent, static_cast<size_t>(piece));
    if (!WriteReport(report)) return false;
    sent += piece;
  }
  return true;
}

bool CWINUsb::ReadReport(uint8_t* buffer, int32_t length, uint32_t timeoutMs) {
  if (buffer == nullptr || length < 0) return false;
  const uint32_t start = platform::TickCount();
  const uint32_t reportWait = timeoutMs > kHidMinReportWaitMs ? timeoutMs : kHidMinReportWaitMs;
  const size_t copied = static_cast<size_t>(length < kHidReportData ? length : kHidReportData);

  for (;;) {
    std::memset(buffer, 0, static_cast<size_t>(length));
    HidDeviceEntry* entry = OpenDevice();
    if (entry == nullptr) return false;

    uint8_t report[platform::kHidReportSize] = {};
    const uint32_t reportStart = platform::TickCount();
    int32_t got = 0;
    while (got < platform::kHidReportSize) {
      const uint32_t waited = platform::TickCount() - reportStart;
      if (waited >= reportWait) return false;
      int32_t count = 0;
      const platform::HidIoResult result = platform::HidRead(
          entry->handle, report + got, platform::kHidReportSize - got, reportWait - waited, &count);
      if (result != platform::HidIoResult::kDone) return false;
      got += count;  // a short transfer: the rest follows into the same report
    }

    std::memcpy(buffer, report + 1, copied);
    if (report[1] != 0) return true;
    if (platform::TickCount() - start > timeoutMs) return false;
  }
}

bool CWINUsb::ReadFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) {
  if (buffer == nullptr || capacity < kHidReportData) return false;
  if (!ReadReport(buffer, kHidReportData, timeoutMs)) return false;
  const int32_t frameLength = buffer[0] + 1;
  if (frameLength > capacity) return false;

  int32_t collected = kHidReportData;
  uint8_t report[kHidReportData];
  while (collected < frameLength) {
    if (!ReadReport(report, kHidReportData, timeoutMs)) return false;
    const int32_t missing = frameLength - collected;
    const int32_t piece = missing < kHidFollowData ? missing : kHidFollowData;
    std::memcpy(buffer + collected, report + 1, static_cast<size_t>(piece));
    collected += piece;
  }
  return true;
}

void CWINUsb::Close() {
  HidDeviceEntry* entry = OpenDevice();
  if (entry == nullptr) return;
  platform::HidClose(entry->handle);
  entry->handle = platform::kInvalidHid;
}

int32_t CWINUsb::CountDevices(uint16_t vendor, uint16_t product) {
  return table.Count(vendor, product);
}

}  // namespace krdx
