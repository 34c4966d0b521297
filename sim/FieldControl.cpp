#include "sim/FieldControl.h"

#include <memory>
#include <sstream>

#include "sim/CardFactory.h"
#include "sim/cards/FieldOfCards.h"

namespace krdx::sim {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

FieldControl::FieldControl(ReaderSim& sim, std::vector<std::string> kinds) : sim_(sim) {
  for (const std::string& kind : kinds) {
    if (kind != "none") kinds_.push_back(kind);
  }
}

bool FieldControl::Place(const std::vector<std::string>& kinds, std::string* unknown) {
  std::vector<std::shared_ptr<Card>> cards;
  std::vector<std::string> placed;
  for (const std::string& kind : kinds) {
    if (kind == "none") continue;
    std::shared_ptr<Card> card = MakeCard(kind);
    if (!card) {
      if (unknown) *unknown = kind;
      return false;
    }
    cards.push_back(std::move(card));
    placed.push_back(kind);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (cards.empty()) {
    sim_.RemoveCard();
  } else if (cards.size() == 1) {
    sim_.PlaceCard(cards.front());
  } else {
    sim_.PlaceCard(std::make_shared<FieldOfCards>(cards));
  }
  kinds_ = placed;
  return true;
}

std::string FieldControl::Run(const std::string& line) {
  std::vector<std::string> words = Words(line);
  if (words.empty()) return "error empty command";
  const std::string command = words.front();
  words.erase(words.begin());
  if (command == "place") {
    if (words.empty()) return "error place needs at least one card kind";
    std::string unknown;
    return Place(words, &unknown) ? "ok" : "error unknown card kind " + unknown;
  }
  if (command == "remove") {
    if (!words.empty()) return "error remove takes no arguments";
    Place({});
    return "ok";
  }
  if (command == "field") {
    if (!words.empty()) return "error field takes no arguments";
    std::lock_guard<std::mutex> lock(mutex_);
    std::string answer = "ok";
    for (const std::string& kind : kinds_) answer += " " + kind;
    return kinds_.empty() ? "ok none" : answer;
  }
  return "error unknown command " + command.substr(0, 32);
}

}  // namespace krdx::sim
