// Sending and receiving one security-module server message, and the mask keys.
#include "identity/ServerLink.h"

#include <cstdlib>
#include <cstring>

#include "common/Md5.h"
#include "platform/Clock.h"
#include "reader/CardReader.h"

namespace krdx {

namespace {

// Nothing locks this counter, so newMaskKey relies on the public header's rule that library calls
// do not overlap.
uint32_t g_maskKeyCounter = 0;

constexpr uint32_t kLinkWatchdogMs = 3000;
constexpr int32_t kDigestTextSize = 128;

// Least significant byte first: 280 (0x118) is stored as 18 01 00 00.
void PutLength(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLength(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

void MaskServerMessage(uint8_t* message, int32_t length, const uint8_t* key) {
  for (int32_t i = 0; kServerMaskStart + i < length; ++i) {
    // The index restarts at offset 12, so message byte 21 has i = 9 and is XORed with key[1] ^ 9.
    message[kServerMaskStart + i] ^= static_cast<uint8_t>(key[i % kMaskKeySize] ^ (i & 0xFF));
  }
}

void newMaskKey(uint8_t* key) {
  ++g_maskKeyCounter;
  const uint32_t value = static_cast<uint32_t>(std::rand()) + g_maskKeyCounter;
  char digest[kDigestTextSize] = {};
  Md5OfWordHex(&value, digest);
  std::memcpy(key, digest, kMaskKeySize);
}

uint32_t MaskKeyCounter() { return g_maskKeyCounter; }

bool StatusFrameAccepted(const uint8_t* payload, int32_t length) {
  // A payload shorter than 7 bytes or without the prefix is ordinary data and passes.
  if (length < 7 || std::memcmp(payload, kStatusFramePrefix, 7) != 0) return true;
  return length >= 11 && std::memcmp(payload, kStatusFrameGood, 11) == 0;
}

bool CCardReader::sendServerMessage(CTavroIp* link, uint8_t type, const uint8_t* key,
                                    const uint8_t* number, const uint8_t* data,
                                    int32_t dataLength) {
  if (link == nullptr || key == nullptr || number == nullptr) return false;
  if (dataLength < 0 || (dataLength != 0 && data == nullptr)) return false;
  if (dataLength > kServerBufferSize - kServerRequestHeaderSize) return false;

  tickMark = platform::TickCount();
  const int32_t length = kServerRequestHeaderSize + dataLength;
  uint8_t* message = serverBuffer;
  std::memcpy(message + kServerKeyOffset, key, kMaskKeySize);
  message[kServerTypeOffset] = type;
  std::memset(message + kServerTypeOffset + 1, 0, 3);  // reserved: sent as zero
  std::memcpy(message + kServerCardNumberOffset, number, kServerCardNumberSize);
  // The move tolerates an overlapping source, but the header fields are already written, so data
  // must not start inside the buffer's first 24 bytes.
  if (dataLength != 0) std::memmove(message + kServerRequestHeaderSize, data, dataLength);
  PutLength(message, static_cast<uint32_t>(length));

  // The watchdog guards each masking step, as every step of a reader exchange.
  for (int32_t i = 0; kServerMaskStart + i < length; ++i) {
    tickNow = platform::TickCount();
    // tickMark advances on every step, so the limit applies to the gap between two steps, not to
    // the whole loop. Giving up here sends nothing and leaves serverBuffer partly masked.
    if (tickNow - tickMark > kLinkWatchdogMs) return false;
    tickMark = tickNow;
    message[kServerMaskStart + i] ^= static_cast<uint8_t>(key[i % kMaskKeySize] ^ (i & 0xFF));
  }
  return link->Send(message, length) == length;
}

// capacityAndLength holds the capacity on entry and the payload length on return. A rejected
// status frame also updates it and fills buffer before the result is false; earlier failures leave
// both untouched.
bool CCardReader::receiveServerMessage(CTavroIp* link, int32_t* type, uint8_t* buffer,
                                       int32_t* capacityAndLength) {
  if (link == nullptr || buffer == nullptr || capacityAndLength == nullptr) return false;
  const int32_t capacity = *capacityAndLength;
  if (capacity <= 0) return false;

  std::memset(serverBuffer, 0, sizeof serverBuffer);
  uint8_t lengthBytes[4] = {};
  if (link->Receive(lengthBytes, 4) != 4) return false;
  const uint32_t length = GetLength(lengthBytes);
  // The minimum of 16 ensures that key and type are present and that payloadLength cannot go
  // negative.
  if (length < static_cast<uint32_t>(kServerReplyHeaderSize)) return false;
  const uint32_t body = length - 4;
  // The capacity is compared with the body, which includes 12 header bytes: a capacity of 64
  // admits at most 52 payload bytes. Comparing unsigned rejects huge lengths before the casts
  // below.
  if (body > static_cast<uint32_t>(capacity) || body > static_cast<uint32_t>(kServerBufferSize)) {
    return false;
  }
  // The body lands at the buffer's start: its byte 0 is message offset 4.
  if (link->Receive(serverBuffer, static_cast<int32_t>(body)) != static_cast<int32_t>(body)) {
    return false;
  }
  uint8_t key[kMaskKeySize];
  std::memcpy(key, serverBuffer, kMaskKeySize);
  // Offset 12 of the message is index 8 here. A 20-byte message has a 16-byte body, so i runs from
  // 0 to 7 and unmasks indices 8 to 15.
  for (uint32_t i = 0; i + (kServerMaskStart - 4) < body; ++i) {
    serverBuffer[kServerMaskStart - 4 + i] ^= static_cast<uint8_t>(key[i % kMaskKeySize] ^ (i & 0xFF));
  }
  // The type byte is masked too, so it can be read only after the loop.
  if (type != nullptr) *type = static_cast<int32_t>(serverBuffer[kServerTypeOffset - 4]);

  const int32_t payloadLength = static_cast<int32_t>(length) - kServerReplyHeaderSize;
  *capacityAndLength = payloadLength;
  if (payloadLength == 0) return true;
  std::memmove(buffer, serverBuffer + (kServerReplyHeaderSize - 4), payloadLength);
  return StatusFrameAccepted(buffer, payloadLength);
}

}  // namespace krdx
