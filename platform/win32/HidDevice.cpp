// HID devices over SetupAPI and overlapped file I/O. The handle points at a record with the
// device handle and one overlapped record (and event) for each direction.
#include "platform/HidDevice.h"

#include <windows.h>
// windows.h first: the HID and SetupAPI headers build on its types. The HID header has
// no C++ guard of its own.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace krdx::platform {
namespace {

// Allocated by Open and freed by Close; the HidHandle is its address. Each direction has its own
// OVERLAPPED and event, so a read and a write can be under way together without mixing up their
// completion. The system writes to an OVERLAPPED while its transfer is pending, so the record must
// outlive the transfer.
struct HidDeviceRecord {
  HANDLE device = INVALID_HANDLE_VALUE;
  OVERLAPPED writeOverlapped{};
  OVERLAPPED readOverlapped{};
};

HidDeviceRecord* RecordOf(HidHandle handle) { return reinterpret_cast<HidDeviceRecord*>(handle); }

// Reads the ids of a device path through a handle opened without access rights.
bool ReadAttributes(const char* path, HIDD_ATTRIBUTES* attributes) {
  // Asking for no access rights lets the ids be read even where read or write access would be
  // refused, as with keyboards and mice that the system holds for itself.
  const HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  // HidD_GetAttributes expects the structure size to be filled in beforehand.
  attributes->Size = sizeof *attributes;
  const bool read = HidD_GetAttributes(probe, attributes) != FALSE;
  CloseHandle(probe);
  return read;
}

// Waits for an overlapped transfer; one whose wait ran out is cancelled and drained, so the
// system is done with the caller's buffer when this returns.
HidIoResult Finish(HANDLE device, OVERLAPPED* overlapped, uint32_t waitMs, DWORD* moved) {
  const DWORD waited = WaitForSingleObject(overlapped->hEvent, waitMs);
  if (waited != WAIT_OBJECT_0) {
    // CancelIoEx only asks for the cancellation; the call after it, with TRUE, blocks until the
    // transfer has really ended. Without that wait the system could still write into Read's local
    // buffer after Read had returned. A transfer that completes just before the cancel is still
    // reported as timed out.
    CancelIoEx(device, overlapped);
    GetOverlappedResult(device, overlapped, moved, TRUE);
    return HidIoResult::kTimedOut;
  }
  if (!GetOverlappedResult(device, overlapped, moved, FALSE)) return HidIoResult::kFailed;
  return HidIoResult::kDone;
}

// Runs one transfer in either direction and returns only when it is over, so the buffer need only
// live for the call. Two transfers in the same direction must not overlap, because they would
// share one OVERLAPPED.
HidIoResult Start(HidDeviceRecord* record, bool reading, uint8_t* buffer, DWORD size,
                  uint32_t waitMs, DWORD* moved) {
  OVERLAPPED* overlapped = reading ? &record->readOverlapped : &record->writeOverlapped;
  ResetEvent(overlapped->hEvent);
  overlapped->Offset = 0;
  overlapped->OffsetHigh = 0;
  const BOOL done = reading ? ReadFile(record->device, buffer, size, moved, overlapped)
                            : WriteFile(record->device, buffer, size, moved, overlapped);
  if (done) return HidIoResult::kDone;
  // ERROR_IO_PENDING is the normal answer for a transfer that has been queued; any other error
  // means it never started.
  if (GetLastError() != ERROR_IO_PENDING) return HidIoResult::kFailed;
  return Finish(record->device, overlapped, waitMs, moved);
}

class SetupApiBackend : public HidBackend {
 public:
  void Enumerate(HidVisitor visit, void* context) override {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    const HDEVINFO devices =
        SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) return;
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(devices, nullptr, &hidGuid, index, &item);
         ++index) {
      DWORD size = 0;
      // This call is expected to fail: without a buffer it only reports the size needed. If it
      // reports nothing, size stays 0 and the check below skips the item.
      SetupDiGetDeviceInterfaceDetailA(devices, &item, nullptr, 0, &size, nullptr);
      if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;  // no detail to read
      auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::malloc(size));
      if (detail == nullptr) break;
      // cbSize is the size of the fixed structure, not of the longer block allocated for the path;
      // the call below rejects other values.
      detail->cbSize = sizeof *detail;
      bool keepGoing = true;
      // The strict comparison leaves room for the terminating zero within kHidPathLimit bytes.
      // Devices with longer paths are passed over.
      if (SetupDiGetDeviceInterfaceDetailA(devices, &item, detail, size, nullptr, nullptr) &&
          std::strlen(detail->DevicePath) < static_cast<size_t>(kHidPathLimit)) {
        HIDD_ATTRIBUTES attributes{};
        if (ReadAttributes(detail->DevicePath, &attributes)) {
          HidDeviceInfo info;
          info.vendorId = attributes.VendorID;
          info.productId = attributes.ProductID;
          // The path points into detail, which is freed right after the visit, so a visitor that
          // wants to keep it must copy the text.
          info.path = detail->DevicePath;
          keepGoing = visit(info, context);
        }
      }
      std::free(detail);
      // Leaves the loop instead of returning, so that the device list is still released below.
      if (!keepGoing) break;
    }
    SetupDiDestroyDeviceInfoList(devices);
  }

  HidHandle Open(const char* path) override {
    auto* record = new (std::nothrow) HidDeviceRecord();
    if (record == nullptr) return kInvalidHid;
    // Manual-reset events stay signalled after the wait in Finish, until Start clears them for the
    // next transfer.
    record->writeOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    record->readOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    record->device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    // The three results are checked together because Close copes with a half-built record and
    // releases just the parts that were made.
    if (record->device == INVALID_HANDLE_VALUE || record->writeOverlapped.hEvent == nullptr ||
        record->readOverlapped.hEvent == nullptr) {
      Close(reinterpret_cast<HidHandle>(record));
      return kInvalidHid;
    }
    return reinterpret_cast<HidHandle>(record);
  }

  HidIoResult Write(HidHandle device, const uint8_t* report, uint32_t waitMs) override {
    DWORD moved = 0;
    // The cast only serves the buffer parameter shared with reads; WriteFile does not change the
    // data.
    return Start(RecordOf(device), false, const_cast<uint8_t*>(report), kHidReportSize, waitMs,
                 &moved);
  }

  HidIoResult Read(HidHandle device, uint8_t* report, int32_t length, uint32_t waitMs,
                   int32_t* transferred) override {
    // A full-size report is requested whatever length the caller gave, since Windows refuses a HID
    // read into a buffer shorter than the input report. The copy is then cut to length: 65 bytes
    // moved with a length of 64 hand over 64. Unless the result is kDone, report and transferred
    // stay untouched.
    uint8_t buffer[kHidReportSize] = {};
    DWORD moved = 0;
    const HidIoResult result =
        Start(RecordOf(device), true, buffer, kHidReportSize, waitMs, &moved);
    if (result != HidIoResult::kDone) return result;
    const int32_t count = static_cast<int32_t>(moved) < length ? static_cast<int32_t>(moved) : length;
    std::memcpy(report, buffer, static_cast<size_t>(count));
    *transferred = count;
    return HidIoResult::kDone;
  }

  // No read is pending here: every read has finished or been cancelled before it returned.
  bool DiscardInput(HidHandle device) override {
    return HidD_FlushQueue(RecordOf(device)->device) != FALSE;
  }

  void Close(HidHandle device) override {
    HidDeviceRecord* record = RecordOf(device);
    if (record == nullptr) return;
    if (record->device != INVALID_HANDLE_VALUE) CloseHandle(record->device);
    if (record->writeOverlapped.hEvent != nullptr) CloseHandle(record->writeOverlapped.hEvent);
    if (record->readOverlapped.hEvent != nullptr) CloseHandle(record->readOverlapped.hEvent);
    delete record;
  }
};

}  // namespace

HidBackend& SystemHidBackend() {
  // The backend holds no state of its own; what belongs to an open device lives in the record
  // behind its handle.
  static SetupApiBackend backend;
  return backend;
}

}  // namespace krdx::platform
