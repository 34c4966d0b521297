// ISO/IEC 14443 Type A: request, anticollision, select, and the three in one.
#include <cstring>

#include "card/CardExchange.h"
#include "platform/Clock.h"
#include "reader/FrameConstants.h"

namespace krdx {
namespace {

// ATQA values whose UID-size bits announce a double-size (8-byte) UID.
bool IsDoubleSizeType(int32_t cardType) {
  return cardType == 0x0042 || cardType == 0x0044 || cardType == 0x0344;
}
// The one double-size type that GetCardNo does not select.
constexpr int32_t kUnselectedCardType = 0x0044;

size_t Smaller(int32_t n, size_t room) {
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  return count < room ? count : room;
}

}  // namespace

uint8_t CCardReader::Request(uint8_t mode, CardParamBlock* block) {
  lastCardType = 0;
  if (block == nullptr) return 0;
  if (!RunReaderCommand(*this, kCmdRequest, &mode, 1, kSlowAnswerMs)) return 0;
  const int32_t n = AnswerLength(*this);
  // The whole answer (normally the two ATQA bytes) from offset 0 on; a longer one runs on
  // over the fields after cardType. At most 255 bytes: always inside the record.
  std::memcpy(block, AnswerData(*this), Smaller(n, sizeof *block));
  block->dataLength = n;
  lastCardType = static_cast<int32_t>(block->cardType);
  return 1;
}

uint8_t CCardReader::Anticoll(CardParamBlock* block) {
  if (block == nullptr) return 0;
  if (!RunReaderCommand(*this, kCmdAnticoll, nullptr, 0, kAnswerMs)) return 0;
  std::memcpy(block->uid, AnswerData(*this), 4);
  if (IsDoubleSizeType(lastCardType)) std::memcpy(block->uid + 4, AnswerData(*this) + 4, 4);
  return 1;
}

uint8_t CCardReader::Select(CardParamBlock* block) {
  if (block == nullptr) return 0;
  if (!RunReaderCommand(*this, kCmdSelect, block->uid, 4, kAnswerMs)) return 0;
  const int32_t n = AnswerLength(*this);
  std::memcpy(block->data, AnswerData(*this), Smaller(n, sizeof block->data));
  block->dataLength = n;
  // The second copy starts at sak, four bytes before data, and runs on into data; it stops
  // at the end of data so that it never reaches dataLength.
  std::memcpy(block->sak, AnswerData(*this),
              Smaller(n, sizeof block->sak + sizeof block->data));
  return 1;
}

uint8_t CCardReader::GetCardNo(uint8_t mode, CardParamBlock* block) {
  const uint8_t requested = Request(mode, block);
  tickMark = platform::TickCount();
  if (!requested) return 0;
  if (!WatchdogStep()) return 0;
  if (!Anticoll(block)) return 0;
  if (!WatchdogStep()) return 0;
  if (lastCardType == kUnselectedCardType) return 1;
  return Select(block);
}

}  // namespace krdx
