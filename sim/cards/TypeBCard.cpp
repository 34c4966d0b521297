/*
 * Gives the fixed Type B answers and tracks two flags: a request sets requested_ and drops any
 * earlier selection, and a select is refused until requested_ is set.
 */
#include "sim/cards/TypeBCard.h"

namespace krdx::sim {

TypeBCard::TypeBCard()
    : TypeBCard({0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x71},
                {0x08}) {}

TypeBCard::TypeBCard(Bytes atqb, Bytes attribAnswer)
    : atqb_(std::move(atqb)), attribAnswer_(std::move(attribAnswer)) {}

bool TypeBCard::RequestB(uint8_t /*mode*/, Bytes& atqb) {
  requested_ = true;
  selected_ = false;
  atqb = atqb_;
  return true;
}

bool TypeBCard::SelectB(Bytes& answer) {
  if (!requested_) return false;
  selected_ = true;
  answer = attribAnswer_;
  return true;
}

}  // namespace krdx::sim
