// HID devices as the USB link needs them (SetupAPI and overlapped files, or Linux
// hidraw): list the devices present, open one by its path, move whole 65-byte reports.
#pragma once

#include <cstdint>

namespace krdx::platform {

// On POSIX the hidraw file descriptor. The Win32 side may make it point at a record that
// holds the file handle and the two overlapped records with their events.
using HidHandle = intptr_t;
constexpr HidHandle kInvalidHid = -1;

// Report id byte followed by 64 data bytes, in both directions.
constexpr int kHidReportSize = 65;
// Longest device path kept, NUL included.
constexpr int kHidPathLimit = 256;

struct HidDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  const char* path = nullptr;  // valid during the visit only
};

// Called once per HID device interface present; return false to stop the listing.
using HidVisitor = bool (*)(const HidDeviceInfo& device, void* context);

enum class HidIoResult : uint8_t { kDone, kTimedOut, kFailed };

// What every HID backend provides. A call never returns while the platform still owns
// the caller's buffer: an operation whose wait ran out is cancelled, or was never issued,
// before the call returns, so the buffer may be reused at once.
// Win32: after a wait that runs out, CancelIoEx the overlapped read or write and
// wait for its completion (GetOverlappedResult with bWait TRUE) before returning.
class HidBackend {
 public:
  virtual ~HidBackend() = default;
  virtual void Enumerate(HidVisitor visit, void* context) = 0;
  // Opens the device for reading and writing (shared with other readers of the device).
  virtual HidHandle Open(const char* path) = 0;
  // Writes one output report of kHidReportSize bytes, waiting at most waitMs.
  virtual HidIoResult Write(HidHandle device, const uint8_t* report, uint32_t waitMs) = 0;
  // Reads into report (room for length bytes) what one input report brings, waiting at most
  // waitMs; *transferred gets the byte count, the report id byte included.
  virtual HidIoResult Read(HidHandle device, uint8_t* report, int32_t length, uint32_t waitMs,
                           int32_t* transferred) = 0;
  // Drops, without waiting, the input reports the device sent that no read has taken;
  // false when the device refused (its queue may still hold some).
  virtual bool DiscardInput(HidHandle device) = 0;
  virtual void Close(HidHandle device) = 0;
};

// The backend of this system (hidraw or SetupAPI).
HidBackend& SystemHidBackend();

// Replaces the backend behind the calls below; null restores the system's. Tests use it
// to stand in for a device this machine does not have.
void SetHidBackendForTesting(HidBackend* backend);

void HidEnumerate(HidVisitor visit, void* context);
HidHandle HidOpen(const char* path);
HidIoResult HidWrite(HidHandle device, const uint8_t* report, uint32_t waitMs);
HidIoResult HidRead(HidHandle device, uint8_t* report, int32_t length, uint32_t waitMs,
                    int32_t* transferred);
bool HidDiscardInput(HidHandle device);
void HidClose(HidHandle device);

#if !defined(_WIN32)
// hidraw: where the class directory of sysfs and the device nodes are. Null restores the
// defaults /sys/class/hidraw and /dev. Tests point them at a tree of their own.
void SetHidrawRoots(const char* sysfsClassDirectory, const char* deviceDirectory);
#endif

}  // namespace krdx::platform
