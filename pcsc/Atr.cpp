// Building the contactless ATRs described in Atr.h.
#include "pcsc/Atr.h"

#include <algorithm>

namespace krdx::pcsc {

namespace {

constexpr uint8_t kTs = 0x3B;
constexpr uint8_t kTd1 = 0x80;  // TD2 follows, T=0
constexpr uint8_t kTd2 = 0x01;  // T=1, nothing follows
constexpr uint8_t kStandardTypeA = 0x03;
constexpr uint8_t kStandardTypeB = 0x07;

Bytes WithHistoricalBytes(const Bytes& historical) {
  const size_t n = std::min(historical.size(), kMaxHistoricalBytes);
  Bytes atr = {kTs, static_cast<uint8_t>(0x80 | n), kTd1, kTd2};
  for (size_t i = 0; i < n; ++i) atr.push_back(historical[i]);
  atr.push_back(AtrCheckByte(atr));
  return atr;
}

// Byte `i` of `bytes`, 0 where it is shorter.
uint8_t ByteOr0(const Bytes& bytes, size_t i) { return i < bytes.size() ? bytes[i] : 0x00; }

Bytes TypeBHistoricalBytes(const CardOnField& card) {
  Bytes historical;
  for (size_t i = 0; i < 4; ++i) historical.push_back(ByteOr0(card.applicationData, i));
  for (size_t i = 0; i < 3; ++i) historical.push_back(ByteOr0(card.protocolInfo, i));
  historical.push_back(card.attribKnown ? static_cast<uint8_t>(card.attribFirst & 0xF0) : 0x00);
  return historical;
}

Bytes StorageHistoricalBytes(uint8_t standard, uint16_t name) {
  return {0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, standard,
          static_cast<uint8_t>(name >> 8), static_cast<uint8_t>(name & 0xFF),
          0x00, 0x00, 0x00, 0x00};
}

}  // namespace

uint8_t AtrCheckByte(const Bytes& atrWithoutTck) {
  uint8_t check = 0;
  for (size_t i = 1; i < atrWithoutTck.size(); ++i) check ^= atrWithoutTck[i];
  return check;
}

uint16_t StorageCardName(const CardOnField& card) {
  if (!card.sakKnown) return 0x0000;
  switch (card.sak) {
    case 0x08: return 0x0001;  // MIFARE Classic 1K
    case 0x18: return 0x0002;  // MIFARE Classic 4K
    case 0x00: return 0x0003;  // MIFARE Ultralight
    case 0x09: return 0x0026;  // MIFARE Mini
    default: return 0x0000;
  }
}

Bytes BuildAtr(const CardOnField& card) {
  switch (card.kind) {
    case CardOnField::Kind::kTypeAIso4:
      return WithHistoricalBytes(AtsHistoricalBytes(card.ats));
    case CardOnField::Kind::kTypeBIso4:
      return WithHistoricalBytes(TypeBHistoricalBytes(card));
    case CardOnField::Kind::kTypeBStorage:
      return WithHistoricalBytes(StorageHistoricalBytes(kStandardTypeB, 0x0000));
    case CardOnField::Kind::kTypeAStorage:
      break;
  }
  return WithHistoricalBytes(StorageHistoricalBytes(kStandardTypeA, StorageCardName(card)));
}

}  // namespace krdx::pcsc
