// The serial link: a raw 8-bit line whose reads end at the count or the read time-out,
// with both directions purged before every write.
#include "transport/WINComm.h"

namespace krdx {
namespace {

// Stop-bits codes the reader object passes: 0 one, 1 one and a half, 2 two.
bool StopBitsFromCode(int32_t code, platform::SerialStopBits* stopBits) {
  switch (code) {
    case 0: *stopBits = platform::SerialStopBits::kOne; return true;
    case 1: *stopBits = platform::SerialStopBits::kOneAndHalf; return true;
    case 2: *stopBits = platform::SerialStopBits::kTwo; return true;
    default: return false;  // no such setting: refused like a driver would
  }
}

}  // namespace

platform::SerialParity ParityFromLetter(int32_t letter) {
  switch (letter) {
    case 'E': case 'e': return platform::SerialParity::kEven;
    case 'O': case 'o': return platform::SerialParity::kOdd;
    case 'M': case 'm': return platform::SerialParity::kMark;
    case 'S': case 's': return platform::SerialParity::kSpace;
    default: return platform::SerialParity::kNone;  // N, n and anything else
  }
}

bool CWINComm::Open(const char* portName, int32_t baudRate, int32_t dataBits,
                    int32_t stopBitsCode, int32_t parityLetter, uint32_t timeoutMs) {
  if (IsOpen()) return true;
  if (portName == nullptr) return false;
  const platform::SerialHandle port = platform::SerialOpen(portName);
  if (port == platform::kInvalidSerial) return false;
  portHandle = port;
  if (!Configure(port, baudRate, dataBits, stopBitsCode, parityLetter, timeoutMs)) {
    Close();
    return false;
  }
  return true;
}

bool CWINComm::Configure(platform::SerialHandle port, int32_t baudRate, int32_t dataBits,
                         int32_t stopBitsCode, int32_t parityLetter, uint32_t timeoutMs) {
  uint32_t seconds = timeoutMs / 1000u;
  if (seconds < kSerialMinReadSeconds) seconds = kSerialMinReadSeconds;

  platform::SerialLineSettings wanted;
  wanted.baudRate = baudRate;
  wanted.dataBits = dataBits;
  wanted.parity = ParityFromLetter(parityLetter);
  if (!StopBitsFromCode(stopBitsCode, &wanted.stopBits)) return false;

  platform::SerialTimeouts limits;
  limits.readTotalMs = seconds * 1000u;
  limits.writeConstantMs = kSerialWriteConstantMs;
  limits.writePerByteMs = kSerialWritePerByteMs;

  if (!platform::SerialConfigure(port, wanted, limits)) return false;
  line = wanted;
  timeouts = limits;
  return true;
}

int32_t CWINComm::Read(uint8_t* buffer, int32_t count) {
  if (buffer == nullptr || !IsOpen()) return 0;
  return platform::SerialRead(portHandle, buffer, count, timeouts);
}

int32_t CWINComm::Write(const uint8_t* data, int32_t count) {
  if (data == nullptr || !IsOpen()) return 0;
  // Whatever the reader sent since the last read is stale by now.
  platform::SerialPurge(portHandle);
  return platform::SerialWrite(portHandle, data, count, timeouts);
}

void CWINComm::Close() {
  if (!IsOpen()) return;
  platform::SerialClose(portHandle);
  portHandle = platform::kInvalidSerial;
}

}  // namespace krdx
