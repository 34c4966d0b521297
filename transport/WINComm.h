// The serial port transport over the platform's serial port.
#pragma once

#include "transport/TavroComm.h"

namespace krdx {

class CWINComm : public CTavroComm {
 public:
  CWINComm() = default;
  ~CWINComm() override { Close(); }
  bool Open(const char* portName, int32_t baudRate, int32_t dataBits, int32_t stopBitsCode,
            int32_t parityLetter, uint32_t timeoutMs) override;
  int32_t Read(uint8_t* buffer, int32_t count) override;
  int32_t Write(const uint8_t* data, int32_t count) override;
  void Close() override;
  bool Configure(platform::SerialHandle port, int32_t baudRate, int32_t dataBits,
                 int32_t stopBitsCode, int32_t parityLetter, uint32_t timeoutMs) override;

 private:
  platform::SerialHandle portHandle = platform::kInvalidSerial;
};

}  // namespace krdx
