// Serial transport: the abstract base the reader object holds, and the concrete port.
#pragma once

#include <cstdint>

#include "platform/SerialPort.h"

namespace krdx {

// Slot order is part of the link contract: destructor, Open, Read, Write, Close, Configure.
class CTavroComm {
 public:
  virtual ~CTavroComm() = default;
  virtual bool Open(const char* portName, int32_t baudRate, int32_t dataBits, int32_t stopBitsCode,
                    int32_t parityLetter, uint32_t timeoutMs) = 0;
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;
  virtual int32_t Write(const uint8_t* data, int32_t count) = 0;
  virtual void Close() = 0;
  virtual bool Configure(platform::SerialHandle port, int32_t baudRate, int32_t dataBits,
                         int32_t stopBitsCode, int32_t parityLetter, uint32_t timeoutMs) = 0;
};

}  // namespace krdx
