// Coefficient bit-planes: significance passes with zero trees over the subbands,
// refinement of significant coefficients and the reordering of the significance list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "photo/DecodeContext.h"
#include "photo/QmDecoder.h"

namespace krdx {
namespace wlt {

// State map values.
constexpr uint8_t kStatePositive = 0;
constexpr uint8_t kStateNegative = 1;
constexpr uint8_t kStateZeroTree = 2;  // also: insignificant in the low band
constexpr uint8_t kStateIsolatedZero = 3;
constexpr uint8_t kStateOutsideNone = 4;
constexpr uint8_t kStateOutsideSome = 5;
constexpr uint8_t kStateNotCoded = 255;

struct SignificanceList {
  struct Entry {
    int16_t row;
    int16_t col;
  };
  std::vector<Entry> entries;  // reserved to the plane's size, never grows beyond it
  int64_t planes = 0;          // N + 1
};

struct BudgetTracker {
  int64_t length = 0;
  bool active = false;
  bool exhausted = false;

  bool Check(const QmDecoder& decoder) {
    if (!exhausted && active && decoder.Consumed() > length) exhausted = true;
    return exhausted;
  }
};

// Reorders list entries after the refinement of plane b: within each run of entries
// whose magnitudes agree in bits b..N, those with bit b - 1 set move to the front.
void ReorderList(SignificanceList& list, const Plane<int32_t>& coefficients, int bitPlane);

// Room one coefficient pass takes from the decode's arena for planes of rows x cols.
std::size_t PassArenaBytes(int rows, int cols);

// Both coefficient passes (the second only for a two-region shape).
void DecodeCoefficients(DecodeContext& ctx);

// One pass over every component.
void DecodePass(DecodeContext& ctx, int passNumber);

}  // namespace wlt
}  // namespace krdx
