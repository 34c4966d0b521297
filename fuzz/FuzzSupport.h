// Pieces the fuzz targets share: the split of a link target's input, reader answer frames
// built for a given command, and server link replies.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "reader/FrameConstants.h"
#include "tests/reader/ScriptedPipe.h"

namespace krdx::fuzz {

using Bytes = std::vector<uint8_t>;

// An input of the link targets in its two parts: byte 0 gives the length of the calls'
// part that follows it (cut to what there is), the rest is what the peer answers with.
// The input must not be empty.
struct InputParts {
  const uint8_t* calls;
  size_t callsSize;
  const uint8_t* answers;
  size_t answersSize;
};

inline InputParts SplitInput(const uint8_t* data, size_t size) {
  const size_t callsSize = data[0] < size - 1 ? data[0] : size - 1;
  return {data + 1, callsSize, data + 1 + callsSize, size - 1 - callsSize};
}

// memcpy that takes an empty source (whose data() may be null) as nothing to do.
inline void CopyBytes(void* to, const Bytes& from, size_t offset, size_t count) {
  if (count != 0) std::memcpy(to, from.data() + offset, count);
}

// The key of a command frame: bytes 1 to 4, low byte first.
inline uint32_t CommandKey(const uint8_t* frame) {
  return static_cast<uint32_t>(frame[1]) | static_cast<uint32_t>(frame[2]) << 8 |
         static_cast<uint32_t>(frame[3]) << 16 | static_cast<uint32_t>(frame[4]) << 24;
}

// A well-formed answer frame to the command with `key`, as the reader masks it (the tests'
// reader-side encoder); data is cut at the 251 bytes an answer can carry.
inline Bytes AnswerFrame(uint32_t key, uint8_t sequence, uint8_t status, Bytes data) {
  if (data.size() > 251) data.resize(251);
  return krdx::testing::EncodeAnswer(key, sequence, status, data);
}

// One answer to a command, as the fuzz input chooses it: mostly well-formed frames with
// fuzzed contents (so that the command's own parsing is reached), sometimes raw bytes.
inline Bytes ChooseAnswer(FuzzedDataProvider& in, uint32_t key, bool* raw) {
  const uint8_t kind = in.ConsumeIntegral<uint8_t>();
  *raw = (kind & 3) == 3;
  if (*raw) return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
  const uint8_t sequence = in.ConsumeIntegral<uint8_t>();
  const uint8_t status = (kind & 4) != 0 ? in.ConsumeIntegral<uint8_t>() : 0;
  const size_t length = in.ConsumeIntegralInRange<size_t>(0, 251);
  return AnswerFrame(key, sequence, status, in.ConsumeBytes<uint8_t>(length));
}

// A server link reply: length (4, whole message), key (8, in clear), type, 3 reserved
// bytes, payload; bytes from offset 12 masked with the key.
inline Bytes ServerReply(uint8_t type, const Bytes& payload, const uint8_t key[8]) {
  Bytes message(16, 0);
  const uint32_t length = static_cast<uint32_t>(16 + payload.size());
  for (int i = 0; i < 4; ++i) message[i] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(message.data() + 4, key, 8);
  message[12] = type;
  message.insert(message.end(), payload.begin(), payload.end());
  for (size_t i = 0; 12 + i < message.size(); ++i) {
    message[12 + i] ^= static_cast<uint8_t>(key[i % 8] ^ (i & 0xFF));
  }
  return message;
}

}  // namespace krdx::fuzz
