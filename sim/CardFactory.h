// The kinds of card that the simulator can put on its field, by name ("a", "b", ...),
// for krdx-sim --card and for tests. Other card kinds register themselves from their
// own source file:
//
//   static const bool registered = krdx::sim::RegisterCardKind(
//       "cpu", "contactless CPU card (ISO/IEC 14443-4)",
//       [] { return std::make_shared<CpuCard>(); });
//
// krdx_sim is an object library, so such a file's registration always ends up in the
// program and in every test linking it. "none" is no kind: it means an empty field.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/Card.h"

namespace krdx::sim {

using CardMaker = std::function<std::shared_ptr<Card>()>;

struct CardKind {
  std::string name;
  std::string description;
  CardMaker make;
};

// Adds (or replaces) a kind; returns true so it can initialise a static.
bool RegisterCardKind(const std::string& name, const std::string& description, CardMaker make);
// A new card of the named kind, null for "none" or an unknown name.
std::shared_ptr<Card> MakeCard(const std::string& name);
bool IsCardKind(const std::string& name);
// Every registered kind, sorted by name.
std::vector<CardKind> CardKinds();

// The built-in cards.
constexpr uint16_t kDefaultAtqa = 0x0004;
std::shared_ptr<Card> MakeTypeACard();         // ATQA 0x0004, UID 11 22 33 44, SAK 0x08
std::shared_ptr<Card> MakeDoubleTypeACard();   // ATQA 0x0044, UID 04 A1 B2 C3 D4 E5 F6 80, SAK 0x00
std::shared_ptr<Card> MakeTypeBCard();         // TypeBCard's defaults

}  // namespace krdx::sim
