// What a fuzzed security-module server sends: the input read from its front as a list of
// entries, grouped into connections. Each connection's bytes go out once the library has
// sent its first message on it; then the server stops sending and reads on until the
// library hangs up, so that no wait of the library ever runs into its time-out.
//
// Entry, by its first byte k:
//   k % 4 == 0  message:      type, key seed, length (2, low first, at most 2048), payload
//   k % 4 == 1  raw bytes:    count (1), the bytes
//   k % 4 == 2  end of this connection
//   k % 4 == 3  bad length:   type, key seed, length (2), delta (1, signed), payload; the
//                             length field is off by delta
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace krdx::fuzz {

constexpr uint8_t kEntryMessage = 0;
constexpr uint8_t kEntryRaw = 1;
constexpr uint8_t kEntryEnd = 2;
constexpr uint8_t kEntryBadLength = 3;
constexpr size_t kMaxScriptPayload = 2048;

inline void KeyFromSeed(uint8_t seed, uint8_t key[8]) {
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(seed * (i + 1) + 0x31);
}

// The bytes of each connection, first connection first.
inline std::vector<Bytes> ParseServerScript(const uint8_t* data, size_t size) {
  std::vector<Bytes> connections(1);
  size_t at = 0;
  auto take = [&](size_t n) {
    const size_t start = at;
    at = at + n <= size ? at + n : size;
    return Bytes(data + start, data + at);
  };
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t kind = byte() & 3;
    Bytes& out = connections.back();
    if (kind == kEntryEnd) {
      connections.emplace_back();
    } else if (kind == kEntryRaw) {
      const Bytes raw = take(byte());
      out.insert(out.end(), raw.begin(), raw.end());
    } else {
      const uint8_t type = byte();
      uint8_t key[8];
      KeyFromSeed(byte(), key);
      size_t length = byte();
      length |= static_cast<size_t>(byte()) << 8;
      if (length > kMaxScriptPayload) length = kMaxScriptPayload;
      const int8_t delta = kind == kEntryBadLength ? static_cast<int8_t>(byte()) : 0;
      Bytes message = ServerReply(type, take(length), key);
      const uint32_t field = static_cast<uint32_t>(message.size()) + static_cast<uint32_t>(delta);
      for (int i = 0; i < 4; ++i) message[i] = static_cast<uint8_t>(field >> (8 * i));
      out.insert(out.end(), message.begin(), message.end());
    }
  }
  return connections;
}

// The inverse for well-formed messages, for writing seed inputs.
inline void AppendScriptMessage(Bytes& script, uint8_t type, uint8_t keySeed, const Bytes& payload) {
  script.push_back(kEntryMessage);
  script.push_back(type);
  script.push_back(keySeed);
  script.push_back(static_cast<uint8_t>(payload.size()));
  script.push_back(static_cast<uint8_t>(payload.size() >> 8));
  script.insert(script.end(), payload.begin(), payload.end());
}

}  // namespace krdx::fuzz
