// Prints what every sample must print about `krdx-sim --card a --card KIND` (KIND "id"
// unless given): the record sizes of the C header, the simulator's own Type A card UID, and
// the identity card's type and main fields as the host layer decodes them.
#include <cstdio>
#include <memory>
#include <string>

#include "host/CardText.h"
#include "krdxReadCardDriver.h"
#include "sim/CardFactory.h"
#include "sim/cards/TypeACard.h"
#include "sim/identity/IdCard.h"

namespace {

void PrintCard(const krdx::host::CardText& card) {
  using krdx::host::CardType;
  const std::string type = krdx::host::CardTypeName(card.type);
  std::printf("card type: %s\n",
              card.typeCode.empty() ? type.c_str() : (type + " (" + card.typeCode + ")").c_str());
  switch (card.type) {
    case CardType::kResident:
      std::printf("name: %s\n", card.resident.name.c_str());
      std::printf("id number: %s\n", card.resident.idNumber.c_str());
      break;
    case CardType::kHkMacaoTaiwan:
      std::printf("name: %s\n", card.hkMacaoTaiwan.name.c_str());
      std::printf("id number: %s\n", card.hkMacaoTaiwan.idNumber.c_str());
      std::printf("pass number: %s\n", card.hkMacaoTaiwan.passNumber.c_str());
      break;
    case CardType::kForeignPermanent:
      std::printf("english name: %s\n", card.foreignPermanent.englishName.c_str());
      std::printf("chinese name: %s\n", card.foreignPermanent.chineseName.c_str());
      std::printf("permit number: %s\n", card.foreignPermanent.permitNumber.c_str());
      std::printf("nationality: %s\n", card.foreignPermanent.nationalityCode.c_str());
      break;
    case CardType::kUnknown:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "id";
  const auto card = std::dynamic_pointer_cast<krdx::sim::TypeACard>(krdx::sim::MakeCard("a"));
  const auto id = std::dynamic_pointer_cast<krdx::sim::IdCard>(krdx::sim::MakeCard(kind));
  if (!card || card->uid().size() < 4 || !id) {
    std::fprintf(stderr, "the simulator's card \"a\" is no Type A card with a UID, or %s "
                         "no identity card\n", kind.c_str());
    return 1;
  }
  std::printf("records: CardParamBlock %zu bytes, IdentityResult %zu bytes\n",
              sizeof(CardParamBlock), sizeof(IdentityResult));
  std::printf("uid: %02X%02X%02X%02X\n", card->uid()[0], card->uid()[1], card->uid()[2],
              card->uid()[3]);
  PrintCard(krdx::host::DecodeCardText(id->settings().identity.text.data(),
                                       krdx::host::CalendarDate{}));
  return 0;
}
