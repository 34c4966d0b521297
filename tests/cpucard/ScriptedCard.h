// A scripted card at the block layer's edge: installed in g_cardTransfer, it records
// every block and capacity it is handed and answers from a list, reporting the full
// answer length like TransferToCard does even when fewer bytes fit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "card/BlockExchange.h"
#include "reader/CardReader.h"

namespace krdx::test {

using Bytes = std::vector<uint8_t>;

struct Sent {
  Bytes block;
  uint32_t capacity;
  bool operator==(const Sent& other) const {
    return block == other.block && capacity == other.capacity;
  }
};

inline void PrintTo(const Sent& sent, std::ostream* os) {
  *os << "{";
  for (uint8_t b : sent.block) *os << std::hex << static_cast<int>(b) << " ";
  *os << "cap " << std::dec << sent.capacity << "}";
}

class ScriptedCard {
 public:
  // nullopt: the transfer fails.
  std::vector<std::optional<Bytes>> answers;
  // When the list runs out, keep giving the last answer (a card that never stops).
  bool repeatLast = false;
  std::vector<Sent> sent;

  static ScriptedCard*& Current() {
    static ScriptedCard* current = nullptr;
    return current;
  }

  static uint8_t Transfer(const uint8_t* block, uint32_t length, uint8_t* answer,
                          uint32_t* answerLength) {
    ScriptedCard& card = *Current();
    card.sent.push_back({Bytes(block, block + length), *answerLength});
    if (card.sent.size() > 100000) return 0;  // a runaway host: stop it, let the test fail
    size_t index = card.next_++;
    if (index >= card.answers.size()) {
      if (!card.repeatLast || card.answers.empty()) return 0;
      index = card.answers.size() - 1;
    }
    const std::optional<Bytes>& reply = card.answers[index];
    if (!reply) return 0;
    if (!reply->empty()) {
      std::memcpy(answer, reply->data(), std::min<size_t>(reply->size(), *answerLength));
    }
    *answerLength = static_cast<uint32_t>(reply->size());
    return 1;
  }

 private:
  size_t next_ = 0;
};

// Installs a scripted card in g_cardTransfer and restores the block layer afterwards.
class BlockLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTransfer_ = g_cardTransfer;
    savedReader_ = g_currentReader;
    ScriptedCard::Current() = &card_;
    g_cardTransfer = &ScriptedCard::Transfer;
    g_nextPcb = 0;
    g_cid = 0;
  }
  void TearDown() override {
    g_cardTransfer = savedTransfer_;
    g_currentReader = savedReader_;
    ScriptedCard::Current() = nullptr;
  }

  ScriptedCard card_;

 private:
  CardTransferFn savedTransfer_ = nullptr;
  CCardReader* savedReader_ = nullptr;
};

}  // namespace krdx::test
