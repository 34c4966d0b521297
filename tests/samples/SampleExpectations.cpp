// Prints what every sample must print about `krdx-sim --card a --card id`: the record sizes
// of the C header, and the simulator's own Type A card UID and identity card data.
#include <cstdio>
#include <memory>

#include "krdxReadCardDriver.h"
#include "sim/CardFactory.h"
#include "sim/cards/TypeACard.h"
#include "sim/identity/IdentityData.h"

int main() {
  const auto card = std::dynamic_pointer_cast<krdx::sim::TypeACard>(krdx::sim::MakeCard("a"));
  if (!card || card->uid().size() < 4) {
    std::fprintf(stderr, "the simulator's card \"a\" is no Type A card with a UID\n");
    return 1;
  }
  const krdx::sim::IdTextFields person =
      krdx::sim::ParseTextRecord(krdx::sim::SampleIdentity().text.data());
  std::printf("records: CardParamBlock %zu bytes, IdentityResult %zu bytes\n",
              sizeof(CardParamBlock), sizeof(IdentityResult));
  std::printf("uid: %02X%02X%02X%02X\n", card->uid()[0], card->uid()[1], card->uid()[2],
              card->uid()[3]);
  std::printf("name: %s\n", person.name.c_str());
  std::printf("id number: %s\n", person.idNumber.c_str());
  return 0;
}
