// The identity read's card commands: one APDU at a time, the chunked reads of the
// card's files, and the commands that the server hands over for the card.
#include <cstring>

#include "identity/IdentityErrors.h"
#include "identity/IdentityRead.h"
#include "identity/ServerLink.h"
#include "reader/CardReader.h"

namespace krdx {

namespace {

// The card-data image offset of the file whose chunks travel as messageType, or -1.
int32_t ImageOffsetOf(uint8_t messageType) {
  switch (messageType) {
    case MSG_SECOND_FILE: return kSecondFileImageOffset;
    case MSG_THIRD_FILE: return kThirdFileImageOffset;
    case MSG_FOURTH_FILE: return kFourthFileImageOffset;
    case MSG_FIFTH_FILE: return kFifthFileImageOffset;
    default: return -1;
  }
}

bool StatusWordOk(const CardParamBlock& block) {
  const uint32_t length = block.responseLength;
  if (length < 2 || length > sizeof block.response) return false;
  return block.response[length - 2] == 0x90 && block.response[length - 1] == 0x00;
}

}  // namespace

void CCardReader::NotifyIdCallback() {
  if (idCallback != nullptr) idCallback(0, 0, 0, 0);
}

int32_t CCardReader::RunIdApdu(CardParamBlock* block, uint8_t mode, const uint8_t* apdu,
                               int32_t length) {
  if (apdu != nullptr) {
    std::memset(block, 0, sizeof *block);
    std::memcpy(block->data, apdu, static_cast<size_t>(length));
    block->dataLength = length;
  }
  const uint8_t sent = SendCpuCommand(mode, block);
  NotifyIdCallback();  // after every card command of the read, whatever its outcome
  if (sent == 0) return kIdApduFailed;
  return StatusWordOk(*block) ? kIdApduOk : kIdApduBadStatus;
}

bool CCardReader::runServerApdu(CardParamBlock* block) {
  // The server's command is already in data; its length doubles as the command mode.
  return RunIdApdu(block, static_cast<uint8_t>(block->dataLength), nullptr, 0) == kIdApduOk;
}

bool CCardReader::readCardFile(uint16_t file, int32_t length, uint8_t messageType,
                               bool forward) {
  const int32_t imageOffset = ImageOffsetOf(messageType);
  if (imageOffset < 0 || length < 0 || imageOffset + length > kCardDataImageSize) return false;

  CardParamBlock block;
  const uint8_t select[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<uint8_t>(file >> 8),
                             static_cast<uint8_t>(file & 0xFF)};
  if (RunIdApdu(&block, kModeSelectFile, select, sizeof select) != kIdApduOk) return false;

  for (int32_t offset = 0; offset < length;) {
    newMaskKey(maskKey);
    const int32_t n = length - offset < kChunkSize ? length - offset : kChunkSize;
    const uint8_t read[5] = {0x80, 0xB0, static_cast<uint8_t>(offset / 256),
                             static_cast<uint8_t>(offset % 256), static_cast<uint8_t>(n)};
    if (RunIdApdu(&block, kModeReadBinary, read, sizeof read) != kIdApduOk) {
      fileReadStatus = TIEC_SEND_COS_FALSE;
      return false;
    }
    const int32_t answerLength = static_cast<int32_t>(block.responseLength);
    int32_t dataLength = answerLength > 2 ? answerLength - 2 : answerLength;
    if (dataLength > kChunkSize) dataLength = kChunkSize;
    bool allZero = true;
    for (int32_t i = 0; i < dataLength && allZero; ++i) allZero = block.response[i] == 0;
    if (allZero) {
      fileReadStatus = TIEC_ZERO_DATA;
      return false;
    }
    std::memcpy(cardDataImage + imageOffset + offset, block.response, static_cast<size_t>(n));
    if (forward && !sendServerMessage(&serverLink, messageType, maskKey, cardNumber,
                                      block.response, answerLength)) {
      fileReadStatus = TIEC_SEND_NETWORK_ERROR;  // the read goes on without the server
    }
    offset += n;
  }
  return true;
}

bool CCardReader::rereadCardFiles() {
  if (!readCardFile(kSecondFile, kSecondFileLength, MSG_SECOND_FILE, false)) return false;
  if (!readCardFile(kThirdFile, kThirdFileLength, MSG_THIRD_FILE, false)) return false;
  if (!readCardFile(kFourthFile, kFourthFileLength, MSG_FOURTH_FILE, false)) return false;
  if (!readCardFile(kFifthFile, kFifthFileLength, MSG_FIFTH_FILE, false) &&
      fileReadStatus != TIEC_ZERO_DATA) {
    return false;
  }
  return true;
}

}  // namespace krdx
