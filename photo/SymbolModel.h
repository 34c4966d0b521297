// A multi-symbol adaptive model: a binary tree of adaptive decisions, one QM context
// per tree node.
#pragma once

#include <cstdint>

#include "photo/QmStates.h"

namespace krdx {
namespace wlt {

class SymbolModel {
 public:
  static constexpr int kMaxSymbols = 8;

  // A child of a node: a leaf carries a symbol number, otherwise a node index.
  struct Child {
    bool leaf;
    int value;
  };

  // Qe fits 16 bits and the state index 8; the decision path reads them together.
  struct Node {
    uint16_t qe = 0x5A1D;
    uint8_t mps = 0;
    uint8_t state = 0;
    int32_t count = 1;  // kept for the record layout; nothing reads it
    Child child[2] = {};

    // Qe as the arithmetic decoder's decisions use it (see QmRegisters).
    uint32_t ScaledQe() const { return uint32_t{qe} << 16; }
    // The probability estimation after a decision (lps: the less probable one).
    void Adapt(bool lps, const QmState* table) {
      const QmState& current = table[state];
      if (lps && current.exchange == 1) mps = static_cast<uint8_t>(mps ^ 1);
      state = static_cast<uint8_t>(lps ? current.nextLps : current.nextMps);
      qe = static_cast<uint16_t>(table[state].qe);
    }
  };

  // symbols: 2 to kMaxSymbols.
  explicit SymbolModel(int symbols);

  int Symbols() const { return symbols_; }
  Node& At(int node) { return nodes_[node]; }
  const Node& At(int node) const { return nodes_[node]; }

 private:
  void Build(int node, int firstSymbol, int count);

  int symbols_;
  Node nodes_[kMaxSymbols];
};

}  // namespace wlt
}  // namespace krdx
