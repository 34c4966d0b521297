/*
 * Presents a list of cards as a single Card. Requests and Type A selects search the list in order
 * and record the card that answers in active_. Anticollision, Type B select and transfers then go
 * to that card alone and fail while there is none. A field change clears active_, so a request or
 * select has to be answered before data can flow.
 */
#include "sim/cards/FieldOfCards.h"

namespace krdx::sim {

FieldOfCards::FieldOfCards(std::vector<std::shared_ptr<Card>> cards) : cards_(std::move(cards)) {}

CardFamily FieldOfCards::Family() const {
  // front() on an empty vector is undefined, so an empty field reports Type A.
  return cards_.empty() ? CardFamily::kTypeA : cards_.front()->Family();
}

bool FieldOfCards::HasFamily(CardFamily family) const {
  for (const auto& card : cards_) {
    if (card->HasFamily(family)) return true;
  }
  return false;
}

std::string FieldOfCards::Describe() const {
  std::string text;
  for (const auto& card : cards_) text += (text.empty() ? "" : " + ") + card->Describe();
  return text;
}

void FieldOfCards::OnFieldOn() {
  active_ = nullptr;
  for (const auto& card : cards_) card->OnFieldOn();
}

void FieldOfCards::OnFieldOff() {
  active_ = nullptr;
  for (const auto& card : cards_) card->OnFieldOff();
}

template <typename Hook>
bool FieldOfCards::FirstThatAnswers(CardFamily family, Hook hook) {
  for (const auto& card : cards_) {
    // The family test comes first, so hooks do not disturb cards of the other family. Cards after
    // the one that answers are not asked and keep their state.
    if (card->Family() == family && hook(*card)) {
      // A non-owning pointer: the shared_ptr in cards_ keeps the card alive.
      active_ = card.get();
      return true;
    }
  }
  return false;
}

bool FieldOfCards::RequestA(uint8_t mode, Bytes& atqa) {
  return FirstThatAnswers(CardFamily::kTypeA, [&](Card& c) { return c.RequestA(mode, atqa); });
}

bool FieldOfCards::AnticollA(Bytes& uid) {
  return active_ != nullptr && active_->Family() == CardFamily::kTypeA && active_->AnticollA(uid);
}

bool FieldOfCards::SelectA(const uint8_t (&uid4)[4], Bytes& sak) {
  return FirstThatAnswers(CardFamily::kTypeA, [&](Card& c) { return c.SelectA(uid4, sak); });
}

bool FieldOfCards::RequestB(uint8_t mode, Bytes& atqb) {
  return FirstThatAnswers(CardFamily::kTypeB, [&](Card& c) { return c.RequestB(mode, atqb); });
}

bool FieldOfCards::SelectB(Bytes& answer) {
  return active_ != nullptr && active_->Family() == CardFamily::kTypeB && active_->SelectB(answer);
}

bool FieldOfCards::TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) {
  return active_ != nullptr && active_->TransferShort(mode, apdu, out);
}

bool FieldOfCards::TransferBlock(const Bytes& block, Bytes& out) {
  return active_ != nullptr && active_->TransferBlock(block, out);
}

}  // namespace krdx::sim
