#include "sim/cards/TypeACard.h"

#include <algorithm>

namespace krdx::sim {

TypeACard::TypeACard(uint16_t atqa, Bytes uid, uint8_t sak)
    : atqa_(atqa), uid_(std::move(uid)), sak_(sak) {}

bool TypeACard::RequestA(uint8_t /*mode*/, Bytes& atqa) {
  // The reader cycles the field before a request, so a card in any state answers.
  state_ = State::kReady;
  atqa = {static_cast<uint8_t>(atqa_), static_cast<uint8_t>(atqa_ >> 8)};
  return true;
}

bool TypeACard::AnticollA(Bytes& uid) {
  if (state_ == State::kIdle) return false;
  uid = uid_;
  return true;
}

bool TypeACard::SelectA(const uint8_t (&uid4)[4], Bytes& sak) {
  if (state_ == State::kIdle || uid_.size() < 4 || !std::equal(uid4, uid4 + 4, uid_.begin())) {
    return false;
  }
  state_ = State::kActive;
  sak = {sak_};
  return true;
}

}  // namespace krdx::sim
