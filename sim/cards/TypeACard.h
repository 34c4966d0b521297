// An ISO/IEC 14443-3 Type A card: ATQA, 4- or 8-byte UID, SAK.
//
// It keeps the Type A states that matter to the host: a request (any mode) brings it to
// READY, anticollision answers in READY or ACTIVE, and a select with the first four UID
// bytes makes it ACTIVE; a select with other bytes gets no answer. Card kinds that speak
// more (a CPU card) derive from it and override the command-14 hooks.
#pragma once

#include "sim/Card.h"

namespace krdx::sim {

class TypeACard : public Card {
 public:
  enum class State { kIdle, kReady, kActive };

  // atqa as the 16-bit value the host reads back as its card type (sent low byte
  // first); uid of 4 or 8 bytes; sak the select answer.
  TypeACard(uint16_t atqa, Bytes uid, uint8_t sak);

  CardFamily Family() const override { return CardFamily::kTypeA; }
  std::string Describe() const override { return "type A card"; }

  void OnFieldOn() override { state_ = State::kIdle; }
  void OnFieldOff() override { state_ = State::kIdle; }
  bool RequestA(uint8_t mode, Bytes& atqa) override;
  bool AnticollA(Bytes& uid) override;
  bool SelectA(const uint8_t (&uid4)[4], Bytes& sak) override;

  State state() const { return state_; }
  uint16_t atqa() const { return atqa_; }
  const Bytes& uid() const { return uid_; }
  uint8_t sak() const { return sak_; }

 private:
  uint16_t atqa_;
  Bytes uid_;
  uint8_t sak_;
  State state_ = State::kIdle;
};

}  // namespace krdx::sim
