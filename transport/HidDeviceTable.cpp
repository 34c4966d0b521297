/*
 * Keeps a fixed table of HID interfaces keyed by vendor id, product id and path, and opens them on
 * demand. OpenEntry records the triple through FindOrAdd, then enumerates the devices present and
 * stores the handle TryOpen obtains in the entry. FindFirst and FindNext share one cursor, so a
 * table supports one listing at a time.
 */
#include "transport/HidDeviceTable.h"

#include <cstring>

namespace krdx {
namespace {

// The strict comparison leaves room for the NUL: 255 characters pass, 256 do not.
bool FitsPath(const char* path) {
  return path != nullptr && std::strlen(path) < static_cast<size_t>(kHidDevicePathSize);
}

struct OpenSearch {
  uint16_t vendorId;
  uint16_t productId;
  const char* path;
  platform::HidHandle handle;
};

// Paths are compared ignoring case: Windows hands out the same interface path in
// differing case between listings.
bool SamePathIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  // Equal only if both strings ended together: "ab" against "abc" compares NUL with 'c' and fails.
  return *a == *b;
}

// Enumeration callback: true asks for the next device, false ends the search. The handle stays
// invalid if no match opens.
bool TryOpen(const platform::HidDeviceInfo& device, void* context) {
  OpenSearch& search = *static_cast<OpenSearch*>(context);
  if (device.vendorId != search.vendorId || device.productId != search.productId ||
      device.path == nullptr || !SamePathIgnoringCase(device.path, search.path)) {
    return true;
  }
  search.handle = platform::HidOpen(device.path);
  return search.handle == platform::kInvalidHid;  // keep looking until one opens
}

}  // namespace

void HidDeviceTable::Clear() {
  // This overwrites the handles too, so CloseAll must come first if any entry is open.
  for (HidDeviceEntry& entry : entries) entry = HidDeviceEntry{};
  cursor = 0;
}

HidDeviceEntry* HidDeviceTable::Find(uint16_t vendorId, uint16_t productId, const char* path) {
  if (path == nullptr) return nullptr;
  for (HidDeviceEntry& entry : entries) {
    if (entry.vendorId == vendorId && entry.productId == productId &&
        std::strcmp(entry.devicePath, path) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

HidDeviceEntry* HidDeviceTable::FindOrAdd(uint16_t vendorId, uint16_t productId,
                                          const char* path) {
  if (!FitsPath(path)) return nullptr;
  if (HidDeviceEntry* found = Find(vendorId, productId, path)) return found;
  for (HidDeviceEntry& entry : entries) {
    if (!entry.IsFree()) continue;
    entry.vendorId = vendorId;
    entry.productId = productId;
    // The length was checked by FitsPath above, so the copy with its NUL stays inside devicePath.
    std::memcpy(entry.devicePath, path, std::strlen(path) + 1);
    return &entry;
  }
  return nullptr;
}

bool HidDeviceTable::FindFirst(uint16_t vendorId, uint16_t productId, char* path) {
  cursor = 0;
  return FindNext(vendorId, productId, path);
}

bool HidDeviceTable::FindNext(uint16_t vendorId, uint16_t productId, char* path) {
  if (path == nullptr) return false;
  while (cursor < kHidTableSize) {
    // The cursor moves past the entry before the test, so after a match at index 3 the next call
    // resumes at 4.
    const HidDeviceEntry& entry = entries[cursor++];
    if (entry.vendorId == vendorId && entry.productId == productId) {
      // Copies the full array, not just the string, so the caller's buffer must hold
      // kHidDevicePathSize bytes even for a short path.
      std::memcpy(path, entry.devicePath, sizeof entry.devicePath);
      return true;
    }
  }
  return false;
}

bool HidDeviceTable::OpenEntry(uint16_t vendorId, uint16_t productId, const char* path) {
  HidDeviceEntry* entry = FindOrAdd(vendorId, productId, path);
  if (entry == nullptr) return false;
  if (entry->IsOpen()) return true;
  // The path may have changed since the table was filled: take the one listed now.
  OpenSearch search{vendorId, productId, path, platform::kInvalidHid};
  platform::HidEnumerate(TryOpen, &search);
  // On failure this stores the invalid handle; the entry stays recorded, and a later call tries
  // again.
  entry->handle = search.handle;
  return entry->IsOpen();
}

void HidDeviceTable::CloseAll() {
  for (HidDeviceEntry& entry : entries) {
    if (!entry.IsOpen()) continue;
    platform::HidClose(entry.handle);
    entry.handle = platform::kInvalidHid;
  }
}

int32_t HidDeviceTable::Count(uint16_t vendorId, uint16_t productId) const {
  int32_t count = 0;
  for (const HidDeviceEntry& entry : entries) {
    if (entry.vendorId == vendorId && entry.productId == productId) ++count;
  }
  return count;
}

}  // namespace krdx
