/*
 * Maps card names to functions that make a card, starting with three built-in kinds and growing as
 * other code registers more. One table behind one mutex serves the whole process, and lookups copy
 * what they need out of it, so callers hold no references into it.
 */
#include "sim/CardFactory.h"

#include <map>
#include <mutex>

#include "sim/cards/TypeACard.h"
#include "sim/cards/TypeBCard.h"

namespace krdx::sim {
namespace {

struct Kinds {
  // Built in here, so that they exist before any other file's static registration.
  Kinds() {
    byName["a"] = {"a", "type A card, ATQA 0x0004, 4-byte UID", MakeTypeACard};
    byName["a8"] = {"a8", "type A card, ATQA 0x0044, 8-byte UID", MakeDoubleTypeACard};
    byName["b"] = {"b", "type B card answering request and select", MakeTypeBCard};
  }
  std::mutex mutex;
  std::map<std::string, CardKind> byName;
};

// A function-local static is built on the first call, so a registration that runs during static
// initialisation finds the table ready.
Kinds& TheKinds() {
  static Kinds kinds;
  return kinds;
}

}  // namespace

bool RegisterCardKind(const std::string& name, const std::string& description, CardMaker make) {
  Kinds& kinds = TheKinds();
  std::lock_guard<std::mutex> lock(kinds.mutex);
  // A name already in use, even a built-in one such as "a", has its entry overwritten.
  kinds.byName[name] = {name, description, std::move(make)};
  return true;
}

std::shared_ptr<Card> MakeCard(const std::string& name) {
  CardMaker make;
  {
    Kinds& kinds = TheKinds();
    std::lock_guard<std::mutex> lock(kinds.mutex);
    auto it = kinds.byName.find(name);
    if (it == kinds.byName.end()) return nullptr;
    // Copied so that the maker runs after the lock is released and may itself call into this
    // table.
    make = it->second.make;
  }
  // Calling an empty std::function would throw, so an empty maker gives null.
  return make ? make() : nullptr;
}

bool IsCardKind(const std::string& name) {
  Kinds& kinds = TheKinds();
  std::lock_guard<std::mutex> lock(kinds.mutex);
  return kinds.byName.count(name) != 0;
}

std::vector<CardKind> CardKinds() {
  Kinds& kinds = TheKinds();
  std::lock_guard<std::mutex> lock(kinds.mutex);
  std::vector<CardKind> out;
  for (const auto& entry : kinds.byName) out.push_back(entry.second);
  return out;
}

std::shared_ptr<Card> MakeTypeACard() {
  return std::make_shared<TypeACard>(kDefaultAtqa, Bytes{0x11, 0x22, 0x33, 0x44}, 0x08);
}

std::shared_ptr<Card> MakeDoubleTypeACard() {
  return std::make_shared<TypeACard>(
      0x0044, Bytes{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x80}, 0x00);
}

std::shared_ptr<Card> MakeTypeBCard() { return std::make_shared<TypeBCard>(); }

}  // namespace krdx::sim
