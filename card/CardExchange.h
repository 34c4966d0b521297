// The exchange every card command makes, and where its answer payload lies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/CardReader.h"

namespace krdx {

// Answer time-outs handed to ReceiveFrame: the slow commands get 2000 ms.
constexpr uint32_t kSlowAnswerMs = 2000;
constexpr uint32_t kAnswerMs = 1000;

// Sets errorCode to 1, sends the command and receives its answer; true when the reader
// answered with status 0. errorCode is what the frame protocol left.
bool RunReaderCommand(CCardReader& reader, uint8_t code, const uint8_t* payload,
                      int32_t payloadLength, uint32_t timeoutMs);

// The answer's payload length byte (0..255) and its first byte, in answerFrame.
inline int32_t AnswerLength(const CCardReader& reader) { return reader.answerFrame[3]; }
inline const uint8_t* AnswerData(const CCardReader& reader) { return reader.answerFrame + 4; }

struct DeviceTypeEntry {
  uint32_t type;
  const char* format;  // printf format: prefix and eight %.2x
};
// The device types GetDeviceNo names; any other type reads "Device Type Error".
extern const DeviceTypeEntry DeviceTypeTable[];
extern const size_t kDeviceTypeCount;

}  // namespace krdx
