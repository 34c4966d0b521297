// The identity card read: the card's preparation, the main exchange with the
// security-module server, the two shorter fallback exchanges and the final data.
#include "identity/IdentityRead.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/Des.h"
#include "identity/IdentityErrors.h"
#include "identity/ServerLink.h"
#include "photo/PhotoPipeline.h"
#include "reader/CardReader.h"

namespace krdx {

namespace {

// Closes the server link on every way out of an exchange.
class LinkGuard {
 public:
  explicit LinkGuard(CTavroIp& link) : link_(link) {}
  ~LinkGuard() { link_.Close(); }
  // A copy would close the same link a second time, possibly while an exchange still uses it.
  LinkGuard(const LinkGuard&) = delete;
  LinkGuard& operator=(const LinkGuard&) = delete;

 private:
  CTavroIp& link_;
};

std::string HexText(const uint8_t* bytes, int count) {
  std::string text;
  // Room for two digits and the NUL. The padding in %02X keeps two characters per byte, so {0x0A,
  // 0xFF} becomes "0AFF".
  char digits[3];
  for (int i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Any other character counts as 0; no error is reported.
  return 0;
}

// The module's unlock cryptogram: the 8-byte block enciphered under the 16-byte key.
void UnlockCryptogram(const uint8_t* reply, uint8_t* cryptogram) {
  // The reply must hold 24 bytes: the block in bytes 0 to 7, the key in bytes 8 to 23. The caller
  // checks the length before the call.
  const std::string result =
      TripleDesHex(HexText(reply, 8), HexText(reply + 8, 16), kDesEncrypt);
  for (int i = 0; i < 8; ++i) {
    const size_t at = static_cast<size_t>(2 * i);
    // Byte i comes from digits 2i and 2i + 1. If the result is too short for both, the byte
    // becomes 0: with 5 digits, bytes 0 and 1 are decoded and the other six are zero.
    cryptogram[i] = at + 1 < result.size()
                        ? static_cast<uint8_t>(HexDigit(result[at]) * 16 + HexDigit(result[at + 1]))
                        : 0;
  }
}

// Copies up to count bytes that the payload holds from offset on, and zeros the rest.
void CopyPart(uint8_t* target, int32_t count, const uint8_t* payload, int32_t payloadLength,
              int32_t offset) {
  // Negative when the payload ends before offset, hence the clamp to 0. With payloadLength 10,
  // offset 4 and count 8, 6 bytes are copied and the last 2 are zeroed.
  int32_t available = payloadLength - offset;
  if (available < 0) available = 0;
  if (available > count) available = count;
  if (available > 0) std::memcpy(target, payload + offset, static_cast<size_t>(available));
  std::memset(target + available, 0, static_cast<size_t>(count - available));
}

}  // namespace

uint8_t CCardReader::readIdentityCard(const char* serverAddress, int32_t serverPort,
                                      IdentityResult* result, int32_t timeoutSeconds) {
  // Refused before prepareCard, so neither the card nor the state of the previous read is touched.
  if (serverAddress == nullptr || serverPort == 0) return 0;
  if (!prepareCard()) return 0;
  if (mainExchange(serverAddress, serverPort, result, timeoutSeconds)) {
    ConvertPhoto(result);
    return 1;
  }
  // Only a main exchange that got past both authentications earns the shorter ones.
  if (cardDataStarted == 0) return 0;
  // cardDataExchange sends cardDataImage, so files that the main exchange did not get to must be
  // read from the card first. Nothing is forwarded here, since the server link is closed by now.
  if (allFilesRead == 0 && !rereadCardFiles()) return 0;
  // The repeat exchange runs only if the card-data exchange failed. Each opens its own connection
  // and clears idErrorCode first, so the code left behind tells of the last exchange tried.
  if (cardDataExchange(serverAddress, serverPort, result) ||
      repeatExchange(serverAddress, serverPort, result)) {
    ConvertPhoto(result);
    return 1;
  }
  return 0;
}

bool CCardReader::prepareCard() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // mainExchange sets these two flags late. If it failed at the connect, a 1 left from an earlier
  // read would start the fallback exchanges without this card's data.
  cardDataStarted = 0;
  allFilesRead = 0;
  std::memset(firstFileAnswer, 0, sizeof firstFileAnswer);
  firstFileAnswerLength = 0;
  // The zeros matter later: shortExchange takes a zero fifth-file area to mean that there is no
  // such file, so bytes of the previous card must not remain.
  std::memset(cardDataImage, 0, sizeof cardDataImage);
  std::memset(cardNumber, 0, sizeof cardNumber);
  idErrorCode = TIEC_NO_ERROR;
  cardNumberLength = static_cast<int32_t>(sizeof cardNumber);

  if (ReadIdCardNumber(cardNumber, &cardNumberLength) == 0) {
    // A more exact code already set during the number read is kept; this one only fills the gap.
    if (idErrorCode == TIEC_NO_ERROR) idErrorCode = TIEC_GET_NO_OTHER;
    return false;
  }

  CardParamBlock block;
  switch (RunIdApdu(&block, kModeGetChallenge, kApduGetChallenge, sizeof kApduGetChallenge)) {
    case kIdApduFailed: idErrorCode = TIEC_GET_RANDOM; return false;
    case kIdApduBadStatus: idErrorCode = TIEC_GET_RANDOM_RESULT; return false;
    default: break;
  }
  // It serves as the key for the server messages up to the first file; internalAuthenticate then
  // draws a new one.
  std::memcpy(maskKey, block.response, kMaskKeySize);  // the card's first challenge

  const uint8_t select[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, kFirstFile >> 8, kFirstFile & 0xFF};
  switch (RunIdApdu(&block, kModeSelectFile, select, sizeof select)) {
    case kIdApduFailed: idErrorCode = TIEC_SELECT_FIRST_FILE; return false;
    case kIdApduBadStatus: idErrorCode = TIEC_SELECT_FIRST_FILE_RESULT; return false;
    default: break;
  }

  switch (RunIdApdu(&block, kModeReadBinary, kApduReadFirstFile, sizeof kApduReadFirstFile)) {
    case kIdApduFailed: idErrorCode = TIEC_READ_FIRST_FILE; return false;
    case kIdApduBadStatus: idErrorCode = TIEC_READ_FIRST_FILE_RESULT; return false;
    default: break;
  }
  int32_t answerLength = block.dataLength;
  if (answerLength > kFirstFileAnswerLimit) answerLength = kFirstFileAnswerLimit;
  // A negative length would turn into a huge size_t in the memcpy below.
  if (answerLength < 0) answerLength = 0;
  std::memcpy(firstFileAnswer, block.data, static_cast<size_t>(answerLength));
  firstFileAnswerLength = answerLength;
  // The image starts with the first file, copied at its fixed length whatever the answer's length
  // was. readCardFile puts the other files at their own offsets.
  std::memcpy(cardDataImage, block.data, kFirstFileLength);
  return true;
}

bool CCardReader::mainExchange(const char* serverAddress, int32_t serverPort,
                               IdentityResult* result, int32_t timeoutSeconds) {
  if (result == nullptr) return false;
  // From here on a failed read leaves the caller a zeroed record, whereas a failure in prepareCard
  // leaves the record as it was.
  std::memset(result, 0, sizeof *result);
  if (!IsDottedQuad(serverAddress)) {
    idErrorCode = TIEC_IPADDRESS;
    return false;
  }
  if (!serverLink.Connect(serverAddress, serverPort, timeoutSeconds)) {
    idErrorCode = TIEC_CONNECT_SERVER;
    return false;
  }
  // Made only once the connect has succeeded. Every return below closes the link, so a fallback
  // exchange can connect again.
  LinkGuard guard(serverLink);
  int32_t type = 0;
  int32_t length = 0;

  // The module's status; a locked module is unlocked with its key first.
  if (!sendServerMessage(&serverLink, MSG_QUERY_PSAM_STATUS, maskKey, cardNumber, nullptr, 0)) {
    return false;
  }
  // length goes in as the buffer's capacity and comes back as the payload's length, so it has to
  // be set again before each receive.
  length = kServerBufferSize;
  if (!receiveServerMessage(&serverLink, &type, serverBuffer, &length) || length < 1) {
    idErrorCode = TIEC_QUERY_PSAM_STATUS;  // an empty reply carries no status either
    return false;
  }
  if (serverBuffer[0] == 0) {
    if (!sendServerMessage(&serverLink, MSG_GET_PSAM_MFKEY, maskKey, cardNumber, nullptr, 0)) {
      return false;
    }
    length = kServerBufferSize;
    if (!receiveServerMessage(&serverLink, &type, serverBuffer, &length)) {
      idErrorCode = TIEC_QUERY_PSAM_STATUS;
      return false;
    }
    // With a shorter reply, UnlockCryptogram would read bytes left in serverBuffer by an earlier
    // message.
    if (length < kModuleKeyReplyLength) {
      idErrorCode = TIEC_GET_PSAM_MFKEY;
      return false;
    }
    // The prefix and the 8-byte cryptogram fill this exactly, so kUnlockMessageLength must stay
    // the prefix size plus 8.
    uint8_t unlock[kUnlockMessageLength];
    std::memcpy(unlock, kApduUnlockPrefix, sizeof kApduUnlockPrefix);
    UnlockCryptogram(serverBuffer, unlock + sizeof kApduUnlockPrefix);
    if (!sendServerMessage(&serverLink, MSG_PROCESS_PSAM_VERIFY_LOCK_DATA, maskKey, cardNumber,
                           unlock, sizeof unlock)) {
      return false;
    }
    length = kServerBufferSize;
    // Only a reply of exactly one non-zero byte counts as unlocked.
    if (!receiveServerMessage(&serverLink, &type, serverBuffer, &length) || length != 1 ||
        serverBuffer[0] == 0) {
      idErrorCode = TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA;
      return false;
    }
  }

  // Internal authentication: the server's command for the card, the card's answer back.
  if (!sendServerMessage(&serverLink, MSG_FIRST_FILE, maskKey, cardNumber, firstFileAnswer,
                         firstFileAnswerLength)) {
    return false;
  }
  CardParamBlock block;
  if (!internalAuthenticate(&block)) return false;

  // External authentication: the card's second challenge out, the server's answer in.
  if (RunIdApdu(&block, kModeGetChallenge, kApduGetChallenge, sizeof kApduGetChallenge) !=
      kIdApduOk) {
    idErrorCode = TIEC_EXEC_GET_RANDOM;
    return false;
  }
  // MSG_RANDOM has no payload: the challenge is handed over only as the key, so it must be in
  // maskKey before the send.
  std::memcpy(maskKey, block.response, kMaskKeySize);
  if (!sendServerMessage(&serverLink, MSG_RANDOM, maskKey, cardNumber, nullptr, 0)) {
    idErrorCode = TIEC_SEND_RANDOM;
    return false;
  }
  std::memset(&block, 0, sizeof block);
  // Goes in as the capacity and comes back as the command's length, which runServerApdu uses both
  // as the length and as the command mode.
  block.dataLength = kServerCommandCapacity;
  if (!receiveServerMessage(&serverLink, &type, block.data, &block.dataLength)) {
    idErrorCode = TIEC_RECEIVE_EXTERNAL_AUTHENTICATE;
    return false;
  }
  if (!runServerApdu(&block)) {
    idErrorCode = TIEC_EXEC_EXTERNAL_AUTHENTICATE;
    return false;
  }

  // The protected files, chunk by chunk to the server.
  cardDataStarted = 1;
  // Cleared once, not per file, so a network error noted during one file can still be seen after
  // the next.
  fileReadStatus = TIEC_NO_ERROR;
  struct ProtectedFile {
    uint16_t file;
    int32_t length;
    uint8_t messageType;
    int32_t failureCode;
  };
  static constexpr ProtectedFile kFiles[3] = {
      {kSecondFile, kSecondFileLength, MSG_SECOND_FILE, TIEC_READ_SEND_SECOND_FILE},
      {kThirdFile, kThirdFileLength, MSG_THIRD_FILE, TIEC_READ_SEND_THIRD_FILE},
      {kFourthFile, kFourthFileLength, MSG_FOURTH_FILE, TIEC_READ_SEND_FOURTH_FILE},
  };
  for (const ProtectedFile& file : kFiles) {
    // A failed send to the server does not make readCardFile return false; it only notes
    // TIEC_SEND_NETWORK_ERROR and reads on. An early return here leaves allFilesRead at 0, which
    // makes readIdentityCard read the files again.
    if (!readCardFile(file.file, file.length, file.messageType, true)) {
      idErrorCode = file.failureCode;
      // With the server already gone the files are still worth reading for the fallback.
      if (fileReadStatus != TIEC_SEND_NETWORK_ERROR) return false;
    }
  }
  // The fifth file may be missing: a chunk of zeros (TIEC_ZERO_DATA) counts as read. Only a failed
  // chunk read (TIEC_SEND_COS_FALSE) keeps allFilesRead at 0, and even then the exchange goes on
  // to the final data.
  if (readCardFile(kFifthFile, kFifthFileLength, MSG_FIFTH_FILE, true) ||
      fileReadStatus == TIEC_NO_ERROR || fileReadStatus == TIEC_ZERO_DATA ||
      fileReadStatus == TIEC_SEND_NETWORK_ERROR) {
    allFilesRead = 1;
  }

  length = kServerBufferSize;
  // cardDataStarted is 1 by now, so losing this reply still lets readIdentityCard try the shorter
  // exchanges.
  if (!receiveServerMessage(&serverLink, &type, serverBuffer, &length)) {
    idErrorCode = TIEC_RECEIVE_LAST_DATA;
    return false;
  }
  return storeFinalData(result, length);
}

// The server's reply to the first file (or to the card-data and repeat messages) carries a
// command for the card; the card's answer goes back as the internal authentication.
bool CCardReader::internalAuthenticate(CardParamBlock* block) {
  std::memset(block, 0, sizeof *block);
  block->dataLength = kServerCommandCapacity;
  int32_t type = 0;
  if (!receiveServerMessage(&serverLink, &type, block->data, &block->dataLength)) {
    idErrorCode = TIEC_RECEIVE_INTERNAL_AUTHENTICATE;
    return false;
  }
  // Busy arrives as a message type in place of the command, so it must be caught before the
  // payload is run on the card.
  if (type == MSG_SAMV_BUSY) {
    idErrorCode = TIEC_SAMV_BUSY;
    return false;
  }
  if (!runServerApdu(block)) {
    idErrorCode = TIEC_EXEC_INTERNAL_AUTHENTICATE;
    return false;
  }
  newMaskKey(maskKey);
  // The answer goes out with its status word: 8 data bytes are sent as 10, ending in 90 00.
  if (!sendServerMessage(&serverLink, MSG_INTERNAL_AUTHENTICATE, maskKey, cardNumber,
                         block->response, static_cast<int32_t>(block->responseLength))) {
    idErrorCode = TIEC_SEND_INTERNAL_AUTHENTICATE;
    return false;
  }
  return true;
}

bool CCardReader::cardDataExchange(const char* serverAddress, int32_t serverPort,
                                   IdentityResult* result) {
  return shortExchange(serverAddress, serverPort, result, true);
}

bool CCardReader::repeatExchange(const char* serverAddress, int32_t serverPort,
                                 IdentityResult* result) {
  return shortExchange(serverAddress, serverPort, result, false);
}

bool CCardReader::shortExchange(const char* serverAddress, int32_t serverPort,
                                IdentityResult* result, bool sendCardData) {
  // A success here must not carry the code of the exchange that failed before it.
  idErrorCode = TIEC_NO_ERROR;
  if (!serverLink.Connect(serverAddress, serverPort, kShortExchangeTimeoutSeconds)) {
    idErrorCode = TIEC_CONNECT_SERVER;
    return false;
  }
  LinkGuard guard(serverLink);

  bool sent = false;
  if (sendCardData) {
    // Only the fifth file's first chunk is looked at. readCardFile stores no chunk that is all
    // zeros, so a missing file leaves the zeros from prepareCard and the shorter image is sent.
    bool fifthEmpty = true;
    for (int32_t i = 0; i < kChunkSize && fifthEmpty; ++i) {
      fifthEmpty = cardDataImage[kFifthFileImageOffset + i] == 0;
    }
    const int32_t imageLength = fifthEmpty ? kShortCardDataImage : kCardDataImageSize;
    sent = sendServerMessage(&serverLink, MSG_CARD_DATA, maskKey, cardNumber, cardDataImage,
                             imageLength);
  } else {
    sent = sendServerMessage(&serverLink, MSG_REPEAT, maskKey, cardNumber, nullptr, 0);
  }
  if (!sent) return false;

  int32_t type = 0;
  CardParamBlock block;
  // Status query, unlocking and external authentication are left out here; the reply after the
  // card's answer is already the final data.
  if (!internalAuthenticate(&block)) return false;
  int32_t length = kServerBufferSize;
  if (!receiveServerMessage(&serverLink, &type, serverBuffer, &length)) {
    idErrorCode = TIEC_RECEIVE_LAST_DATA;
    return false;
  }
  return storeFinalData(result, length);
}

bool CCardReader::storeFinalData(IdentityResult* result, int32_t payloadLength) {
  if (result == nullptr) return false;
  // A short payload gives what it holds; the rest of the record's areas becomes zero.
  CopyPart(result->cardText, sizeof result->cardText, serverBuffer, payloadLength,
           kFinalTextOffset);
  // Two zero bytes at the start mean no text. A payload that ends before kFinalTextOffset comes
  // out the same way, because CopyPart zeroes the area.
  if (result->cardText[0] == 0 && result->cardText[1] == 0) {
    idErrorCode = TIEC_DATA_EMPTY;
    return false;
  }
  CopyPart(result->cardPhoto, sizeof result->cardPhoto, serverBuffer, payloadLength,
           kFinalPhotoOffset);
  // Only the text decides success: a photo that is cut short or missing still returns true, with
  // zeros in its place.
  return true;
}

}  // namespace krdx
