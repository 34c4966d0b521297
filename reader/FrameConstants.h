// Wire-format constants of the reader frame protocol, shared by the library and the
// reader simulator (which share these numbers and nothing of each other's logic).
#pragma once

#include <cstdint>

namespace krdx {

// The reader masks its answers with the command's key combined with this value.
constexpr uint32_t kAnswerMaskConstant = 0x3C5AA5C3u;

constexpr int kCommandHeaderSize = 9;      // length, key (4), sequence, code, length (2)
constexpr int kCommandOverhead = 10;       // header plus checksum
constexpr int kMaxCommandPayload = 290;    // the 300-byte frame buffer
constexpr uint8_t kLongFrameMarker = 0xFF; // length byte of frames over 64 bytes
constexpr int kShortFrameLimit = 64;
constexpr uint32_t kWatchdogMs = 3000;

// Command codes of the reader.
enum ReaderCommand : uint8_t {
  kCmdRequest = 1,
  kCmdAnticoll = 2,
  kCmdSelect = 3,
  kCmdBeep = 11,
  kCmdCardTransfer = 14,
  kCmdSetCardType = 20,
  kCmdRequestB = 27,
  kCmdSelectB = 28,
  kCmdGetDeviceNo = 31,
  kCmdGetMcuSerialNo = 56,
  kCmdReaderRegister = 213,
};

}  // namespace krdx
