// Several cards on the field at once, seen by the reader as one: each Type A or Type B
// command goes to the first card of that family that answers it, and a raw transfer goes
// to the card that was activated (requested or selected) last.
#pragma once

#include <memory>
#include <vector>

#include "sim/Card.h"

namespace krdx::sim {

class FieldOfCards : public Card {
 public:
  explicit FieldOfCards(std::vector<std::shared_ptr<Card>> cards);

  CardFamily Family() const override;
  bool HasFamily(CardFamily family) const override;
  std::string Describe() const override;
  void OnFieldOn() override;
  void OnFieldOff() override;

  bool RequestA(uint8_t mode, Bytes& atqa) override;
  bool AnticollA(Bytes& uid) override;
  bool SelectA(const uint8_t (&uid4)[4], Bytes& sak) override;
  bool RequestB(uint8_t mode, Bytes& atqb) override;
  bool SelectB(Bytes& answer) override;
  bool TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) override;
  bool TransferBlock(const Bytes& block, Bytes& out) override;

 private:
  // Runs hook on the cards of one family in order; the first that answers becomes active.
  template <typename Hook>
  bool FirstThatAnswers(CardFamily family, Hook hook);

  std::vector<std::shared_ptr<Card>> cards_;
  Card* active_ = nullptr;
};

}  // namespace krdx::sim
