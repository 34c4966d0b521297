// GET DATA and the reader's other class-FF answers (see PseudoApdu.h).
#include "pcsc/PseudoApdu.h"

#include <optional>

namespace krdx::pcsc {

namespace {

constexpr uint8_t kGetData = 0xCA;
constexpr uint8_t kUid = 0x00;
constexpr uint8_t kHistoricalBytes = 0x01;

Bytes Status(uint8_t sw1, uint8_t sw2) { return {sw1, sw2}; }

std::optional<Bytes> DataFor(const CardOnField& card, uint8_t p1) {
  if (p1 == kUid && !card.uid.empty()) return card.uid;
  if (p1 == kHistoricalBytes && card.kind == CardOnField::Kind::kTypeAIso4) {
    return AtsHistoricalBytes(card.ats);
  }
  return std::nullopt;
}

// Le 0 means "all of it" (up to 256 bytes in a short APDU).
Bytes WithLength(Bytes data, size_t le) {
  if (le != 0 && le < data.size()) return Status(0x6C, static_cast<uint8_t>(data.size()));
  const bool shorter = le != 0 && le > data.size();
  data.push_back(shorter ? 0x62 : 0x90);
  data.push_back(shorter ? 0x82 : 0x00);
  return data;
}

}  // namespace

Bytes AnswerReaderCommand(const CardOnField& card, const uint8_t* apdu, size_t length) {
  if (length < 2 || apdu[1] != kGetData) return Status(0x6D, 0x00);
  if (length != 4 && length != 5) return Status(0x67, 0x00);
  if (apdu[3] != 0x00) return Status(0x6A, 0x81);
  const std::optional<Bytes> data = DataFor(card, apdu[2]);
  if (!data) return Status(0x6A, 0x81);
  return WithLength(*data, length == 5 ? apdu[4] : 0);
}

}  // namespace krdx::pcsc
