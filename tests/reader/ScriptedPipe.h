// A host pipe with a script: records every piece the library hands to the reader and
// answers with pieces a test builds from the command it saw. Also the few device-side
// steps a test needs to read a command frame and to write an answer frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "krdxReadCardDriver.h"
#include "reader/FrameConstants.h"

namespace krdx::testing {

using Bytes = std::vector<uint8_t>;

// The command frame as the reader reads it.
struct Command {
  uint32_t key = 0;
  uint8_t sequence = 0;
  uint8_t code = 0;
  Bytes payload;
};

inline uint8_t KeyByteOf(uint32_t key, size_t i) { return static_cast<uint8_t>(key >> (8 * (i % 4))); }

// Reads a whole command frame (length byte to checksum) from the reader's side.
inline Command DecodeCommand(const Bytes& frame) {
  Command c;
  c.key = uint32_t{frame[1]} | uint32_t{frame[2]} << 8 | uint32_t{frame[3]} << 16 |
          uint32_t{frame[4]} << 24;
  auto plain = [&](size_t i) {
    return static_cast<uint8_t>(frame[5 + i] ^ KeyByteOf(c.key, i) ^ (i & 0xFF));
  };
  c.sequence = plain(0);
  c.code = plain(1);
  const size_t n = size_t{plain(2)} << 8 | plain(3);
  // A frame the pipe cut short yields the payload bytes it still holds.
  for (size_t i = 0; i < n && 9 + i + 1 < frame.size(); ++i) c.payload.push_back(plain(4 + i));
  return c;
}

// The answer frame a reader sends for a command with this key.
inline Bytes EncodeAnswer(uint32_t key, uint8_t sequence, uint8_t status, const Bytes& data) {
  Bytes frame;
  frame.push_back(static_cast<uint8_t>(data.size() + 4));
  frame.push_back(sequence);
  frame.push_back(status);
  frame.push_back(static_cast<uint8_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    frame[1 + i] ^= static_cast<uint8_t>((i & 0xFF) ^ KeyByteOf(key, i) ^
                                         KeyByteOf(kAnswerMaskConstant, i));
  }
  uint8_t sum = 0;
  for (uint8_t b : frame) sum ^= b;
  frame.push_back(sum);
  return frame;
}

// Cuts an answer frame into host pieces: count byte first; every later piece has a header
// byte (not part of the frame) after its count byte.
inline std::vector<Bytes> AnswerPieces(const Bytes& answer, size_t firstBytes, size_t laterBytes,
                                       uint8_t header = 0xEE) {
  std::vector<Bytes> pieces;
  size_t at = 0;
  const size_t first = firstBytes < answer.size() ? firstBytes : answer.size();
  Bytes piece{static_cast<uint8_t>(first)};
  piece.insert(piece.end(), answer.begin(), answer.begin() + first);
  pieces.push_back(piece);
  at = first;
  while (at < answer.size()) {
    const size_t take = laterBytes < answer.size() - at ? laterBytes : answer.size() - at;
    Bytes later{static_cast<uint8_t>(take + 1), header};
    later.insert(later.end(), answer.begin() + at, answer.begin() + at + take);
    pieces.push_back(later);
    at += take;
  }
  return pieces;
}

// The process's one scripted pipe (a TransferFunction carries no context but the handle).
class ScriptedPipe {
 public:
  // Builds the pieces to hand back from the command frame bytes received so far.
  using Responder = std::function<std::vector<Bytes>(const Bytes& commandBytes)>;

  ScriptedPipe() { current_ = this; }
  ~ScriptedPipe() { current_ = nullptr; }

  static TransferFunction Function() { return &Call; }

  std::vector<Bytes> sent;     // every direction-0 buffer, 256 bytes each
  int receiveCalls = 0;
  int32_t sendResult = 1;      // what direction-0 calls return
  int32_t receiveResult = 1;   // what direction-1 calls with a piece return
  Responder responder;         // consulted on the first direction-1 call after a send
  std::function<void()> onReceive;  // runs on every direction-1 call

  // The command bytes: the first 64 bytes of every piece, in order.
  Bytes SentBytes() const {
    Bytes all;
    for (const Bytes& piece : sent) all.insert(all.end(), piece.begin(), piece.begin() + 64);
    return all;
  }
  // The last command frame, cut to its true length.
  Bytes LastFrame() const { return TrimFrame(lastCommand_); }
  static Bytes TrimFrame(const Bytes& bytes) {
    size_t n = bytes[0] + 1u;
    if (bytes[0] == kLongFrameMarker) {
      const uint32_t key = uint32_t{bytes[1]} | uint32_t{bytes[2]} << 8 |
                           uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 24;
      const size_t hi = bytes[7] ^ KeyByteOf(key, 2) ^ 2;
      const size_t lo = bytes[8] ^ KeyByteOf(key, 3) ^ 3;
      n = (hi << 8 | lo) + kCommandOverhead;
    }
    if (n > bytes.size()) n = bytes.size();  // cut by the pipe
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
  }

  // Responds to every command with status 0 and these data bytes, the sequence number
  // being the command's plus one.
  void AnswerEveryCommandWith(const Bytes& data, size_t firstBytes = 255, size_t later = 254) {
    responder = [data, firstBytes, later](const Bytes& bytes) {
      const Command c = DecodeCommand(TrimFrame(bytes));
      return AnswerPieces(EncodeAnswer(c.key, static_cast<uint8_t>(c.sequence + 1), 0, data),
                          firstBytes, later);
    };
  }

 private:
  static int32_t KRDX_CALL Call(KRDX_HANDLE, int32_t direction, uint8_t* buffer, int32_t size) {
    return current_->Transfer(direction, buffer, size);
  }

  int32_t Transfer(int32_t direction, uint8_t* buffer, int32_t size) {
    if (direction == KRDX_TRANSFER_TO_READER) {
      if (!awaitingAnswer_) commandBytes_.clear();  // a new command starts
      sent.emplace_back(buffer, buffer + size);
      commandBytes_.insert(commandBytes_.end(), buffer, buffer + 64);
      lastCommand_ = commandBytes_;
      awaitingAnswer_ = true;
      pending_.clear();
      return sendResult;
    }
    ++receiveCalls;
    if (onReceive) onReceive();
    if (awaitingAnswer_) {
      awaitingAnswer_ = false;
      if (responder) {
        const std::vector<Bytes> pieces = responder(commandBytes_);
        pending_.assign(pieces.begin(), pieces.end());
      }
      commandBytes_.clear();
    }
    if (pending_.empty()) return 0;
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (!pending_.front().empty()) {  // an empty piece: nothing to copy, no pointer to copy from
      std::memcpy(buffer, pending_.front().data(), pending_.front().size());
    }
    pending_.pop_front();
    return receiveResult;
  }

  static inline ScriptedPipe* current_ = nullptr;
  Bytes commandBytes_;
  Bytes lastCommand_;
  bool awaitingAnswer_ = false;
  std::deque<Bytes> pending_;
};

}  // namespace krdx::testing
