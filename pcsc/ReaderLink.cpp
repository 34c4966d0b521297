// Opening, keeping and dropping a reader's link (see ReaderLink.h).
#include "pcsc/ReaderLink.h"

#include <utility>

namespace krdx::pcsc {

namespace {

// Link time-outs: one second, so that a silent reader or card fails the call well
// within pcscd's patience. The TCP link counts in seconds, the serial one in ms.
constexpr int32_t kTcpTimeoutSeconds = 1;
constexpr int32_t kSerialTimeoutMs = 1000;

// The library's own error codes for a failed link: command not sent, no answer, an empty
// answer, a bad checksum. Any other code is the reader's report (no card and the like).
bool IsLinkFailure(int32_t errorCode) {
  return errorCode == 1 || errorCode == 3 || errorCode == 4 || errorCode == 5;
}

}  // namespace

ReaderLink::ReaderLink(DeviceName device) : device_(std::move(device)) {}

ReaderLink::~ReaderLink() { Close(); }

KRDX_HANDLE ReaderLink::Open() const {
  switch (device_.link) {
    case DeviceName::Link::kUsb:
      return KRDXOpenDevice("", device_.vendorId, device_.productId, 0, 0, nullptr);
    case DeviceName::Link::kTcp:
      return KRDXOpenDevice(device_.address.c_str(), device_.port, 0, 0, kTcpTimeoutSeconds,
                            nullptr);
    case DeviceName::Link::kSerial:
      break;
  }
  return KRDXOpenDevice(device_.address.c_str(), 0, 0, 0, kSerialTimeoutMs, nullptr);
}

KRDX_HANDLE ReaderLink::Handle() {
  if (handle_ == KRDX_INVALID_HANDLE) {
    handle_ = Open();
    family_ = 0;
  }
  return handle_;
}

bool ReaderLink::UseFamily(char letter) {
  const KRDX_HANDLE handle = Handle();
  if (handle == KRDX_INVALID_HANDLE) return false;
  if (family_ == letter) return true;
  if (!KRDXSetCardType(handle, letter)) {
    NoteFailure();
    return false;
  }
  family_ = letter;
  return true;
}

bool ReaderLink::NoteFailure() {
  if (handle_ == KRDX_INVALID_HANDLE) return true;
  if (!IsLinkFailure(KRDXGetErrorCode(handle_))) return false;
  Close();
  return true;
}

void ReaderLink::Close() {
  if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
  handle_ = KRDX_INVALID_HANDLE;
  family_ = 0;
}

}  // namespace krdx::pcsc
