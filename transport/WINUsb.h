// The USB HID transport over the platform's HID devices.
#pragma once

#include "transport/TavroUsb.h"

namespace krdx {

class CWINUsb : public CTavroUsb {
 public:
  CWINUsb() = default;
  ~CWINUsb() override { Close(); }
  bool Open(uint16_t vendorId, uint16_t productId, int32_t index) override;
  bool ReadFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) override;
  bool WriteFrame(const uint8_t* data, int32_t length) override;
  void Close() override;
  int32_t CountDevices(uint16_t vendorId, uint16_t productId) override;
  bool ReadReport(uint8_t* buffer, int32_t length, uint32_t timeoutMs) override;
};

}  // namespace krdx
