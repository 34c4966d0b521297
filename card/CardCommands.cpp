// The raw card transfer (command 14), Type B request and select, and the identity card
// number, plus the exchange all card commands share.
#include <cstddef>
#include <cstring>

#include "card/CardExchange.h"
#include "identity/IdentityErrors.h"
#include "reader/FrameConstants.h"

namespace krdx {
namespace {

constexpr int32_t kShortDataMax = 64;
constexpr uint32_t kLongCommandMax = 258;
constexpr uint32_t kLongCommandField = 256;  // bytes beyond these lie in continuation
constexpr int32_t kTransferPayloadMax = 2 + static_cast<int32_t>(kLongCommandMax);

// The card number: command mode 7 and the APDU that asks for it.
constexpr uint8_t kCardNumberMode = 7;
constexpr uint8_t kCardNumberApdu[] = {0x00, 0x36, 0x00, 0x00, 0x08};
constexpr int32_t kCardNumberCapacityMin = 32;

size_t Smaller(int32_t n, size_t room) {
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  return count < room ? count : room;
}

}  // namespace

bool RunReaderCommand(CCardReader& reader, uint8_t code, const uint8_t* payload,
                      int32_t payloadLength, uint32_t timeoutMs) {
  reader.errorCode = 1;
  if (!reader.SendFrame(code, payload, payloadLength)) return false;
  return reader.ReceiveFrame(timeoutMs);
}

uint8_t CCardReader::SendCpuCommand(uint8_t mode, CardParamBlock* block) {
  if (block == nullptr) return 0;
  const int32_t shortLength = block->dataLength;
  const uint32_t longLength = block->longCommandLength;
  if (shortLength < 0 || shortLength > kShortDataMax) return 0;
  if (shortLength == 0 && longLength == 0) return 0;
  if (shortLength == 0 && longLength > kLongCommandMax) return 0;

  uint8_t payload[kTransferPayloadMax] = {};
  int32_t payloadLength = 0;
  if (shortLength != 0) {
    payload[0] = mode;
    payload[1] = static_cast<uint8_t>(shortLength);
    std::memcpy(payload + 2, block->data, static_cast<size_t>(shortLength));
    payloadLength = shortLength + 2;
  } else {
    payload[0] = static_cast<uint8_t>(longLength >> 8);
    payload[1] = static_cast<uint8_t>(longLength);
    const uint32_t inField = longLength < kLongCommandField ? longLength : kLongCommandField;
    std::memcpy(payload + 2, block->longCommand, inField);
    std::memcpy(payload + 2 + inField, block->continuation, longLength - inField);
    payloadLength = static_cast<int32_t>(longLength) + 2;
  }

  if (!RunReaderCommand(*this, kCmdCardTransfer, payload, payloadLength, kAnswerMs)) return 0;
  const int32_t n = AnswerLength(*this);  // at most 255: response (256) always holds it
  std::memcpy(block->response, AnswerData(*this), Smaller(n, sizeof block->response));
  block->responseLength = static_cast<uint32_t>(n);
  std::memcpy(block->data, AnswerData(*this), Smaller(n, sizeof block->data));
  block->dataLength = n;
  return 1;
}

uint8_t CCardReader::RequestB(uint8_t mode, CardParamBlock* block) {
  if (block == nullptr) return 0;
  if (!RunReaderCommand(*this, kCmdRequestB, &mode, 1, kAnswerMs)) return 0;
  const int32_t n = AnswerLength(*this);
  std::memcpy(block->data, AnswerData(*this), Smaller(n, sizeof block->data));
  block->dataLength = n;
  return 1;
}

uint8_t CCardReader::SelectB(CardParamBlock* block) {
  if (block == nullptr) return 0;
  if (!RunReaderCommand(*this, kCmdSelectB, nullptr, 0, kAnswerMs)) return 0;
  const int32_t n = AnswerLength(*this);
  // The whole answer from offset 16 on: one longer than data runs on over the fields after
  // it (dataLength is written afterwards). At most 255 bytes: always inside the record.
  uint8_t* const from = reinterpret_cast<uint8_t*>(block) + offsetof(CardParamBlock, data);
  std::memcpy(from, AnswerData(*this),
              Smaller(n, sizeof *block - offsetof(CardParamBlock, data)));
  block->dataLength = n;
  return 1;
}

uint8_t CCardReader::ReadIdCardNumber(uint8_t* buffer, int32_t* length) {
  if (buffer == nullptr || length == nullptr || *length < kCardNumberCapacityMin) return 0;
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);

  if (!RequestB(0, &block)) {
    idErrorCode = TIEC_REQUESTB;
    return 0;
  }
  if (!SelectB(&block)) {
    idErrorCode = TIEC_SELECTB;
    return 0;
  }
  std::memcpy(block.data, kCardNumberApdu, sizeof kCardNumberApdu);
  block.dataLength = sizeof kCardNumberApdu;
  const uint8_t sent = SendCpuCommand(kCardNumberMode, &block);
  NotifyIdCallback();
  if (!sent) {
    idErrorCode = TIEC_GET_NO;
    return 0;
  }
  const uint32_t n = block.responseLength;
  // An answer too short to hold the status word cannot end in 90 00.
  if (n < 2 || block.response[n - 2] != 0x90 || block.response[n - 1] != 0x00) {
    idErrorCode = TIEC_GET_NO_RESULT;
    return 0;
  }
  if (n > static_cast<uint32_t>(*length)) return 0;
  *length = static_cast<int32_t>(n - 2);
  std::memcpy(buffer, block.response, n - 2);
  return 1;
}

}  // namespace krdx
