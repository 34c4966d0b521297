// The reader's own commands: beeper, card type, device number, MCU serial, registers.
#include <cstdio>
#include <cstring>

#include "card/CardExchange.h"
#include "reader/FrameConstants.h"

namespace krdx {
namespace {

constexpr uint32_t kDeviceNoBufferMin = 32;
constexpr uint32_t kMcuSerialBufferMin = 64;
constexpr char kDeviceTypeError[] = "Device Type Error";
constexpr size_t kDeviceTypeErrorLength = sizeof kDeviceTypeError - 1;  // 17

// Register set-up after an unknown device type: a reader whose register 0x37 reads 0xB1
// gets these six values.
constexpr uint8_t kProbeRegister = 0x37;
constexpr uint8_t kProbeAnswer = 0xB1;
constexpr uint8_t kRegisterRead = 0;
constexpr uint8_t kRegisterWrite = 1;
struct RegisterValue {
  uint8_t index;
  uint8_t value;
};
constexpr RegisterValue kRegisterFollowUp[] = {
    {0x18, 0x94}, {0x23, 0xC0}, {0x27, 0xC4}, {0x28, 0x3F}, {0x29, 0x24}, {0x26, 0x73},
};

// Low byte first: 02 10 00 00 gives 0x1002. Each byte is widened before its shift, since a
// promoted int could overflow in the top byte.
uint32_t Word(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// GetDeviceNo passes the same eight unsigned arguments whichever entry matches, so each format
// must take exactly eight.
const DeviceTypeEntry DeviceTypeTable[] = {
    {0x1002, "R5-S%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x1003, "R5-U%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x2002, "R8-U%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x3001, "R2-U%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x3002, "R2-W%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x6001, "R7-E%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x7001, "R4-U%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x8001, "R9-U%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
    {0x9001, "R3-E%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x"},
};
const size_t kDeviceTypeCount = sizeof DeviceTypeTable / sizeof DeviceTypeTable[0];

// Sends the low 16 bits, low byte first: 0x0102 goes out as 02 01, and higher bits are dropped.
uint8_t CCardReader::Beep(int32_t parameter) {
  const uint8_t payload[2] = {static_cast<uint8_t>(parameter),
                              static_cast<uint8_t>(parameter >> 8)};
  return RunReaderCommand(*this, kCmdBeep, payload, sizeof payload, kAnswerMs) ? 1 : 0;
}

// Lower case is folded first, so the reader gets only A, B, C or F; another letter returns 0
// before a frame is sent. Once the card type is accepted the result is 1, whatever the follow-up
// commands return.
uint8_t CCardReader::SetCardType(uint8_t letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 'a' + 'A');
  if (letter != 'A' && letter != 'B' && letter != 'C' && letter != 'F') return 0;
  if (!RunReaderCommand(*this, kCmdSetCardType, &letter, 1, kAnswerMs)) return 0;

  // Starts empty so that a failed GetDeviceNo, whose result is ignored, cannot match the error
  // text.
  char text[kDeviceNoBufferMin] = {};
  GetDeviceNo(text, sizeof text);
  // The register is probed only when the type is unknown. A failed probe returns 0, which differs
  // from 0xB1, so nothing is written then.
  if (std::strncmp(text, kDeviceTypeError, kDeviceTypeErrorLength) == 0 &&
      AccessReaderRegister(kRegisterRead, kProbeRegister, 0) == kProbeAnswer) {
    for (const RegisterValue& entry : kRegisterFollowUp) {
      AccessReaderRegister(kRegisterWrite, entry.index, entry.value);
    }
  }
  return 1;
}

// Data 78 56 34 12 02 10 00 00 gives type 0x1002 and the text "R5-S0000100212345678": two zero
// bytes, the type's low 16 bits, then bytes 3 down to 0. An unknown type also returns 1; only the
// text tells it apart.
uint8_t CCardReader::GetDeviceNo(char* buffer, uint32_t length) {
  if (buffer == nullptr || length < kDeviceNoBufferMin) return 0;
  if (!RunReaderCommand(*this, kCmdGetDeviceNo, nullptr, 0, kSlowAnswerMs)) return 0;
  const uint8_t* data = AnswerData(*this);
  const uint32_t type = Word(data + 4);
  for (size_t k = 0; k < kDeviceTypeCount; ++k) {
    const DeviceTypeEntry& entry = DeviceTypeTable[k];
    if (entry.type != type) continue;
    std::snprintf(buffer, length, entry.format, 0u, 0u, (type >> 8) & 0xFFu, type & 0xFFu,
                  static_cast<unsigned>(data[3]), static_cast<unsigned>(data[2]),
                  static_cast<unsigned>(data[1]), static_cast<unsigned>(data[0]));
    return 1;
  }
  std::snprintf(buffer, length, "%s", kDeviceTypeError);
  return 1;
}

uint8_t CCardReader::GetMcuSerialNo(char* buffer, uint32_t length) {
  if (buffer == nullptr || length < kMcuSerialBufferMin) return 0;
  // Cleared before the command, so a failure leaves an empty text.
  std::memset(buffer, 0, length);
  if (!RunReaderCommand(*this, kCmdGetMcuSerialNo, nullptr, 0, kSlowAnswerMs)) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  const uint32_t n = static_cast<uint32_t>(AnswerLength(*this));
  // Each byte takes two characters: a 64-byte buffer takes at most 32 answer bytes.
  const uint32_t count = n < length / 2 ? n : length / 2;
  const uint8_t* data = AnswerData(*this);
  for (uint32_t i = 0; i < count; ++i) {  // no NUL: the text ends at the cleared bytes
    buffer[2 * i] = kHex[data[i] >> 4];
    buffer[2 * i + 1] = kHex[data[i] & 0x0F];
  }
  return 1;
}

// Returns the answer's second byte for reads and writes alike; 0 can be that byte or a failed
// command.
uint8_t CCardReader::AccessReaderRegister(uint8_t mode, uint8_t index, uint8_t value) {
  const uint8_t payload[3] = {mode, index, value};
  if (!RunReaderCommand(*this, kCmdReaderRegister, payload, sizeof payload, kAnswerMs)) return 0;
  return AnswerData(*this)[1];
}

}  // namespace krdx
