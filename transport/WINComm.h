// The serial port transport over the platform's serial port.
#pragma once

#include "platform/SerialPort.h"
#include "transport/TavroComm.h"

namespace krdx {

// Read time-out: whole seconds of the given milliseconds, at least one.
constexpr uint32_t kSerialMinReadSeconds = 1;
// The write time-out bounds a write that the driver does not finish.
constexpr uint32_t kSerialWriteConstantMs = 1000000;
constexpr uint32_t kSerialWritePerByteMs = 1000000;

class CWINComm : public CTavroComm {
 public:
  CWINComm() = default;
  ~CWINComm() override { Close(); }
  CWINComm(const CWINComm&) = delete;
  CWINComm& operator=(const CWINComm&) = delete;

  bool Open(const char* portName, int32_t baudRate, int32_t dataBits, int32_t stopBitsCode,
            int32_t parityLetter, uint32_t timeoutMs) override;
  int32_t Read(uint8_t* buffer, int32_t count) override;
  int32_t Write(const uint8_t* data, int32_t count) override;
  void Close() override;
  bool Configure(platform::SerialHandle port, int32_t baudRate, int32_t dataBits,
                 int32_t stopBitsCode, int32_t parityLetter, uint32_t timeoutMs) override;

  bool IsOpen() const { return portHandle != platform::kInvalidSerial; }
  platform::SerialHandle PortHandle() const { return portHandle; }
  const platform::SerialTimeouts& Timeouts() const { return timeouts; }
  const platform::SerialLineSettings& LineSettings() const { return line; }

 private:
  platform::SerialHandle portHandle = platform::kInvalidSerial;
  platform::SerialTimeouts timeouts;
  platform::SerialLineSettings line;
};

// The parity of a letter, either case: N, E, O, M, S; any other letter gives none.
platform::SerialParity ParityFromLetter(int32_t letter);

}  // namespace krdx
