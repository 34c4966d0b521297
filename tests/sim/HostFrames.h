// The host's half of the reader frames, written out plainly for driving the simulator
// by hand: build a masked command frame, take an answer frame apart.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/FrameConstants.h"

namespace krdx::simtest {

using Bytes = std::vector<uint8_t>;

inline uint8_t KeyByte(uint32_t key, size_t i) { return static_cast<uint8_t>(key >> (8 * (i % 4))); }

inline Bytes Command(uint32_t key, uint8_t sequence, uint8_t code, const Bytes& payload) {
  const size_t n = payload.size();
  const size_t total = n + 10;
  Bytes f;
  f.push_back(total <= 64 ? static_cast<uint8_t>(total - 1) : 0xFF);
  for (int i = 0; i < 4; ++i) f.push_back(KeyByte(key, i));
  f.push_back(sequence);
  f.push_back(code);
  f.push_back(static_cast<uint8_t>(n >> 8));
  f.push_back(static_cast<uint8_t>(n));
  f.insert(f.end(), payload.begin(), payload.end());
  for (size_t i = 0; i < n + 4; ++i) f[5 + i] ^= KeyByte(key, i) ^ static_cast<uint8_t>(i);
  uint8_t sum = 0;
  for (uint8_t b : f) sum ^= b;
  f.push_back(sum);
  return f;
}

struct Answer {
  bool complete = false;    // as many bytes as the length byte announces
  bool checksumOk = false;  // XOR over the whole frame is 0
  uint8_t length = 0;
  uint8_t sequence = 0;
  uint8_t status = 0;
  uint8_t dataLength = 0;
  Bytes data;
};

inline Answer Decode(const Bytes& frame, uint32_t key) {
  Answer a;
  if (frame.empty()) return a;
  a.length = frame[0];
  a.complete = frame.size() == a.length + 1u && a.length >= 4;
  uint8_t sum = 0;
  for (uint8_t b : frame) sum ^= b;
  a.checksumOk = sum == 0;
  if (!a.complete) return a;
  Bytes plain = frame;
  for (size_t i = 0; i + 1 < a.length; ++i) {
    plain[1 + i] ^= static_cast<uint8_t>(i) ^ KeyByte(key, i) ^ KeyByte(kAnswerMaskConstant, i);
  }
  a.sequence = plain[1];
  a.status = plain[2];
  a.dataLength = plain[3];
  a.data.assign(plain.begin() + 4, plain.end() - 1);
  return a;
}

// A command-14 long form (block of bytes 0, 1, 2, ...) whose frame is `frameSize` bytes
// long (at least 12).
inline Bytes FrameOfSize(size_t frameSize, uint32_t key = 0x0BADCAFE) {
  const size_t block = frameSize - 12;
  Bytes payload{static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
  for (size_t i = 0; i < block; ++i) payload.push_back(static_cast<uint8_t>(i));
  return Command(key, 0, 14, payload);
}

}  // namespace krdx::simtest
