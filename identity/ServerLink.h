// The security-module server link: message framing, masking and mask keys.
//
// Library to server:  length(4) key(8) type(1) reserved(3) cardNumber(8) data(n)
// Server to library:  length(4) key(8) type(1) reserved(3) payload(m)
// The length counts the whole message, its own 4 bytes included; everything from
// offset 12 on is masked with the key that travels in clear at offset 4.
#pragma once

#include <cstdint>

namespace krdx {

enum ServerMessageType : uint8_t {
  MSG_INTERNAL_AUTHENTICATE = 2,
  MSG_RANDOM = 3,
  MSG_SECOND_FILE = 5,
  MSG_THIRD_FILE = 6,
  MSG_FOURTH_FILE = 7,
  MSG_FIFTH_FILE = 8,
  MSG_SAMV_BUSY = 50,
  MSG_CARD_DATA = 62,
  MSG_REPEAT = 63,
  MSG_GET_PSAM_MFKEY = 68,
  MSG_PROCESS_PSAM_VERIFY_LOCK_DATA = 69,
  MSG_QUERY_PSAM_STATUS = 70,
  MSG_FIRST_FILE = 71,
};

constexpr int32_t kServerRequestHeaderSize = 24;  // length, key, type, reserved, card number
constexpr int32_t kServerReplyHeaderSize = 16;    // length, key, type, reserved
constexpr int32_t kServerMaskStart = 12;          // bytes before this travel in clear
constexpr int32_t kServerKeyOffset = 4;
constexpr int32_t kServerTypeOffset = 12;
constexpr int32_t kServerCardNumberOffset = 16;
constexpr int32_t kMaskKeySize = 8;
constexpr int32_t kServerCardNumberSize = 8;
// Capacity of a reply that is a card command received into a CardParamBlock's data.
constexpr int32_t kServerCommandCapacity = 64;

// A security module's bare status frame may stand in for a reply; only its "all well"
// form (status 00 00 90) is accepted.
constexpr uint8_t kStatusFramePrefix[7] = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04};
constexpr uint8_t kStatusFrameGood[11] = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00,
                                          0x04, 0x00, 0x00, 0x90, 0x94};

// XORs message bytes 12..length-1 with key[i % 8] and (i % 256), i counting from offset 12.
// Its own inverse. key is the 8 bytes to use (normally message + 4).
void MaskServerMessage(uint8_t* message, int32_t length, const uint8_t* key);

// Fills key with 8 lower-case hexadecimal characters: the start of the MD5 text of the
// runtime's next pseudo-random value plus the process-wide key counter.
void newMaskKey(uint8_t* key);

// The process-wide key counter (incremented by every newMaskKey).
uint32_t MaskKeyCounter();

// The status-frame rule on a received payload: false for a status frame other than the
// good one (also for one cut short before its 11th byte).
bool StatusFrameAccepted(const uint8_t* payload, int32_t length);

}  // namespace krdx
