// The HID devices a USB transport has seen, and which of them it holds open.
#pragma once

#include <cstdint>

#include "platform/HidDevice.h"

namespace krdx {

constexpr int kHidTableSize = 128;
constexpr int kHidDevicePathSize = platform::kHidPathLimit;  // 255 characters and NUL

// One HID device interface. Free while both ids are 0. The Win32 overlapped records of
// the device's reads and writes live with its platform handle.
struct HidDeviceEntry {
  platform::HidHandle handle = platform::kInvalidHid;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  char devicePath[kHidDevicePathSize] = {};

  bool IsFree() const { return vendorId == 0 && productId == 0; }
  bool IsOpen() const { return handle != platform::kInvalidHid; }
};

class HidDeviceTable {
 public:
  HidDeviceTable() = default;
  ~HidDeviceTable() { CloseAll(); }
  HidDeviceTable(const HidDeviceTable&) = delete;
  HidDeviceTable& operator=(const HidDeviceTable&) = delete;

  // Empties the table (closing nothing) and rewinds the cursor.
  void Clear();
  // The entry with exactly these ids and path (case-sensitive), or null.
  HidDeviceEntry* Find(uint16_t vendorId, uint16_t productId, const char* path);
  // Find's entry, or the triple recorded in the first free entry; null when the path is
  // null, longer than 255 characters, or the table is full.
  HidDeviceEntry* FindOrAdd(uint16_t vendorId, uint16_t productId, const char* path);
  // Copy the path of the first / next entry with these ids, in table order, into path
  // (kHidDevicePathSize bytes); false when there is none.
  bool FindFirst(uint16_t vendorId, uint16_t productId, char* path);
  bool FindNext(uint16_t vendorId, uint16_t productId, char* path);
  // Opens the device of the triple for reading and writing; true when it is open.
  bool OpenEntry(uint16_t vendorId, uint16_t productId, const char* path);
  // Closes every open entry.
  void CloseAll();

  int32_t Count(uint16_t vendorId, uint16_t productId) const;
  const HidDeviceEntry& Entry(int index) const { return entries[index]; }

 private:
  HidDeviceEntry entries[kHidTableSize];
  uint8_t cursor = 0;
};

}  // namespace krdx
