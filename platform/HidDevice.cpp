// Routes the HID calls to the system's backend, or to the one a test put in its place.
#include "platform/HidDevice.h"

namespace krdx::platform {
namespace {

// Borrowed, not owned: the caller keeps the backend alive until another one or null replaces it.
HidBackend* g_testBackend = nullptr;

// Chosen anew on each call, so a handle opened before a swap goes to the new backend afterwards.
HidBackend& Backend() { return g_testBackend != nullptr ? *g_testBackend : SystemHidBackend(); }

}  // namespace

void SetHidBackendForTesting(HidBackend* backend) { g_testBackend = backend; }

void HidEnumerate(HidVisitor visit, void* context) {
  if (visit != nullptr) Backend().Enumerate(visit, context);
}

HidHandle HidOpen(const char* path) {
  // The result for a null path can be passed on unchecked: HidWrite and HidRead answer kFailed for
  // it, and HidClose ignores it.
  return path == nullptr ? kInvalidHid : Backend().Open(path);
}

HidIoResult HidWrite(HidHandle device, const uint8_t* report, uint32_t waitMs) {
  if (device == kInvalidHid || report == nullptr) return HidIoResult::kFailed;
  return Backend().Write(device, report, waitMs);
}

HidIoResult HidRead(HidHandle device, uint8_t* report, int32_t length, uint32_t waitMs,
                    int32_t* transferred) {
  // Cleared before the checks, so a refused read also reports 0 bytes.
  if (transferred != nullptr) *transferred = 0;
  if (device == kInvalidHid || report == nullptr || length <= 0 || transferred == nullptr) {
    return HidIoResult::kFailed;
  }
  return Backend().Read(device, report, length, waitMs, transferred);
}

bool HidDiscardInput(HidHandle device) {
  return device != kInvalidHid && Backend().DiscardInput(device);
}

void HidClose(HidHandle device) {
  if (device != kInvalidHid) Backend().Close(device);
}

}  // namespace krdx::platform
