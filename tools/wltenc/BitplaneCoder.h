// Bit-plane coding of one component's coefficients in one pass, walking positions exactly as
// the photo reader does (low band, subbands from coarse to fine with zero trees, refinement,
// list reordering), and the rate control that makes the coded data fit its segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Transform.h"

namespace krdx::wltenc {

// The five models of a component, in the reader's terms.
enum ModelId : uint8_t {
  kLowBandModel = 0,    // 3 symbols: positive, negative, insignificant
  kSubbandModel = 1,    // 4 symbols: positive, negative, zero-tree root, isolated zero
  kFinestModel = 2,     // 3 symbols: positive, negative, insignificant
  kRefineModel = 3,     // 2 symbols
  kDescendantModel = 4  // 2 symbols: 1 some descendant may be significant
};
constexpr int kModelCount = 5;
extern const int kModelSymbols[kModelCount];

struct CodedSymbol {
  uint8_t model;
  uint8_t symbol;
};
inline bool operator==(const CodedSymbol& a, const CodedSymbol& b) {
  return a.model == b.model && a.symbol == b.symbol;
}

struct ComponentInput {
  const std::vector<int32_t>* coefficients = nullptr;
  const std::vector<int32_t>* passPlane = nullptr;
  Geometry geometry;
  int pass = 1;
  int bitPlanes = 0;  // N: the first threshold is 2^N
};

struct WalkResult {
  std::vector<uint8_t> coded;        // arithmetic-coded bytes, no marker
  std::vector<CodedSymbol> symbols;  // every symbol in coding order
  bool cut = false;                  // stopped early because the bytes ran past the cap
  // The coefficients a reader ends with if it applies the first realSymbols symbols.
  std::vector<int32_t> reconstruction;
  // Per position, the lowest magnitude bit those symbols carry (-1: not significant).
  std::vector<int8_t> precision;
};

// Codes the true symbols for the first realSymbols symbols (all when negative) and from then on
// symbols that change nothing (insignificant, zero-tree root, refinement 0, no descendants),
// stopping once more than byteCap coded bytes exist.
WalkResult WalkComponent(const ComponentInput& in, int64_t realSymbols, size_t byteCap);

// Replays a segment of `length` bytes through a reader's decoder with the given symbols.
// Returns how many leading symbols the reader applies, or -1 when it decodes a symbol other
// than the one coded before its budget runs out (its index then goes to mismatchAt).
int64_t ReplaySegment(const std::vector<uint8_t>& segment, int64_t length,
                      const std::vector<CodedSymbol>& symbols, int64_t* mismatchAt = nullptr);

struct FittedComponent {
  std::vector<uint8_t> segment;  // exactly `length` bytes, marker first
  std::vector<int32_t> reconstruction;
  std::vector<int8_t> precision;
  int64_t realSymbols = 0;
  bool complete = false;  // every symbol of every plane fits
};

// The largest prefix of the true symbols whose segment of `length` bytes a reader decodes
// exactly, and that segment.
FittedComponent FitComponent(const ComponentInput& in, int64_t length);

// The coefficients moved half a step of their coded precision away from zero, so that the
// reader's reconstruction at the bottom of each interval lands at its middle.
std::vector<int32_t> CentreOnPrecision(const std::vector<int32_t>& coefficients,
                                       const std::vector<int8_t>& precision, int bitPlanes);

// N for a component: the highest set bit of the largest magnitude coded in the pass.
int BitPlaneCount(const std::vector<int32_t>& coefficients, const std::vector<int32_t>& passPlane,
                  int pass);

}  // namespace krdx::wltenc
