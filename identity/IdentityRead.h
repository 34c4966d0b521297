// Constants of the identity card read: the card's files, its commands and the layout of
// the card-data image and of the server's final data.
#pragma once

#include <cstdint>

namespace krdx {

// Outcome of one card command of the read.
enum IdApduOutcome : int32_t {
  kIdApduOk = 0,         // the reader answered and the card's status word is 90 00
  kIdApduFailed = 1,     // the card command itself failed (reader or card silent)
  kIdApduBadStatus = 2,  // the card answered with another status word
};

// Command modes of card command 14 chosen by the read.
constexpr uint8_t kModeCardNumber = 7;
constexpr uint8_t kModeGetChallenge = 5;
constexpr uint8_t kModeSelectFile = 7;
constexpr uint8_t kModeReadBinary = 5;

constexpr uint8_t kApduGetChallenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
constexpr uint8_t kApduReadFirstFile[5] = {0x80, 0xB0, 0x00, 0x00, 0x20};
constexpr uint8_t kApduUnlockPrefix[5] = {0x00, 0x82, 0x00, 0xFF, 0x08};

constexpr uint16_t kFirstFile = 0x6002;
constexpr uint16_t kSecondFile = 0x6011;
constexpr uint16_t kThirdFile = 0x6012;
constexpr uint16_t kFourthFile = 0x6013;
constexpr uint16_t kFifthFile = 0x6021;

constexpr int32_t kFirstFileLength = 32;
constexpr int32_t kSecondFileLength = 214;
constexpr int32_t kThirdFileLength = 256;
constexpr int32_t kFourthFileLength = 1024;
constexpr int32_t kFifthFileLength = 1024;
constexpr int32_t kChunkSize = 80;

// Where each file lands in the card-data image.
constexpr int32_t kSecondFileImageOffset = 32;
constexpr int32_t kThirdFileImageOffset = 248;
constexpr int32_t kFourthFileImageOffset = 504;
constexpr int32_t kFifthFileImageOffset = 1528;
// The image without the fifth file, sent when that file's first chunk area is empty.
constexpr int32_t kShortCardDataImage = 1528;

// The final data: a 14-byte header, the 256-byte text record and the 1024-byte photo.
constexpr int32_t kFinalTextOffset = 14;
constexpr int32_t kFinalPhotoOffset = 270;
constexpr int32_t kFinalDataLength = 1294;

// Module unlock reply: an 8-byte data block and a 16-byte two-key triple-DES key.
constexpr int32_t kModuleKeyReplyLength = 24;
constexpr int32_t kUnlockMessageLength = 13;

// The card-data and repeat exchanges connect with this time limit, in seconds.
constexpr int32_t kShortExchangeTimeoutSeconds = 2;

// firstFileAnswer is filled from the block's 64-byte data area, so an answer longer
// than that keeps its first 64 bytes (status word then cut off).
constexpr int32_t kFirstFileAnswerLimit = 64;

}  // namespace krdx
