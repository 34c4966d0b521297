// An ISO/IEC 14443-3 Type B card that answers request (ATQB) and select (ATTRIB) with
// fixed bytes. Card kinds with an application (the identity card) derive from it.
#pragma once

#include "sim/Card.h"

namespace krdx::sim {

class TypeBCard : public Card {
 public:
  // Defaults: ATQB 50, PUPI 12 34 56 78, application data 00 00 00 00, protocol info
  // 00 81 71; ATTRIB answer 08.
  TypeBCard();
  TypeBCard(Bytes atqb, Bytes attribAnswer);

  CardFamily Family() const override { return CardFamily::kTypeB; }
  std::string Describe() const override { return "type B card"; }

  bool RequestB(uint8_t mode, Bytes& atqb) override;
  bool SelectB(Bytes& answer) override;

  // Select answers only after a request, as ATTRIB needs the card's PUPI.
  void OnFieldOn() override { requested_ = selected_ = false; }
  void OnFieldOff() override { requested_ = selected_ = false; }
  bool selected() const { return selected_; }
  const Bytes& atqb() const { return atqb_; }

 private:
  Bytes atqb_;
  Bytes attribAnswer_;
  bool requested_ = false;
  bool selected_ = false;
};

}  // namespace krdx::sim
