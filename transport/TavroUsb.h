// USB HID transport: the abstract base the reader object holds.
#pragma once

#include <cstdint>

namespace krdx {

// Slot order: destructor, Open, ReadFrame, WriteFrame, Close, CountDevices, ReadReport.
class CTavroUsb {
 public:
  virtual ~CTavroUsb() = default;
  virtual bool Open(uint16_t vendorId, uint16_t productId, int32_t index) = 0;
  virtual bool ReadFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs) = 0;
  virtual bool WriteFrame(const uint8_t* data, int32_t length) = 0;
  virtual void Close() = 0;
  virtual int32_t CountDevices(uint16_t vendorId, uint16_t productId) = 0;
  virtual bool ReadReport(uint8_t* buffer, int32_t length, uint32_t timeoutMs) = 0;
};

}  // namespace krdx
