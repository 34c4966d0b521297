#include "photo/SymbolModel.h"

namespace krdx {
namespace wlt {

SymbolModel::SymbolModel(int symbols) : symbols_(symbols) {
  if (symbols_ < 2) symbols_ = 2;
  if (symbols_ > kMaxSymbols) symbols_ = kMaxSymbols;
  Build(0, 0, symbols_);
}

// Left half takes the extra symbol; the left subtree's nodes come right after its
// parent, the right subtree's after all of them.
void SymbolModel::Build(int node, int firstSymbol, int count) {
  const int left = count - count / 2;
  const int right = count / 2;
  Node& n = nodes_[node];
  if (left == 1) {
    n.child[0] = Child{true, firstSymbol};
  } else {
    n.child[0] = Child{false, node + 1};
    Build(node + 1, firstSymbol, left);
  }
  if (right == 1) {
    n.child[1] = Child{true, firstSymbol + left};
  } else {
    n.child[1] = Child{false, node + left};
    Build(node + left, firstSymbol + left, right);
  }
}

}  // namespace wlt
}  // namespace krdx
