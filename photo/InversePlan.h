// The plan of the shape-adaptive inverse: what the mask alone decides about every
// position at every level, found once per photo and shared by its three components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "photo/Plane.h"

namespace krdx {
namespace wlt {

// The inverse in two parts, so that the three components of a photo share the work that
// depends on the mask alone: the mask with every inside value 1, decomposed; what
// InverseLevel's mask steps find for every position at every level (this plan); then the
// inverse itself (InverseWavelet.h).
struct InversePlan {
  // Per position of a level's active region, in one direction, a code: a set of the flags
  // below.
  // Inside a run: kInside; of length 2 or more: kLift; rescaled (length 1 or 3 and more):
  // kScale; the previous / next position of the line in the same run: kUp / kDown; a run
  // of length one at an odd position, which takes its value from the low half: kFromLow.
  // 0: outside every run, output 0.
  enum Flag : uint8_t { kInside = 1, kLift = 2, kScale = 4, kUp = 8, kDown = 16, kFromLow = 32 };
  // Inside a run of length 3 or more, not at its ends: the plain rescaled 5/3 inverse.
  static constexpr uint8_t kInterior = kInside | kLift | kScale | kUp | kDown;
  // Lanes of a line (or of a pair of lines) outside its spans [first, end) are outside
  // every run; within, the positions whose code is neither kInterior nor 0 are listed as
  // exceptions, those of code 0 as outside lanes.
  struct Span {
    uint8_t first;
    uint8_t end;
  };
  struct Exception {
    uint8_t lane;
    uint8_t code;
  };
  struct Level {
    int rows = 0;
    int cols = 0;
    // Offsets into spanStarts: the spans of pair k of plane rows (2k, 2k + 1) are
    // spans[spanStarts[i]] to spans[spanStarts[i + 1]] for i = columnSpans + k; those of
    // row r (over the positions of its halves) at i = rowSpans + r.
    std::size_t columnSpans = 0;
    std::size_t rowSpans = 0;
    // Offsets into lineStarts: the exceptions of plane row r are exceptions[lineStarts[i]]
    // to exceptions[lineStarts[i + 1]] for i = columnLines + r; those of row r's even
    // positions at i = rowLines + 2r, of its odd positions at i = rowLines + 2r + 1.
    std::size_t columnLines = 0;
    std::size_t rowLines = 0;
  };
  std::vector<Level> levels;  // index = level; entry 0 unused
  std::vector<Span> spans;
  std::vector<uint32_t> spanStarts;
  std::vector<uint32_t> lineStarts;
  std::vector<Exception> exceptions;
  // The lanes within a line's spans that are outside every run (code 0), line by line as
  // the exceptions (outsideStarts like lineStarts). The plain inverse leaves them values it
  // never reads but as neighbours of corrected lanes; only the last level's rows zero them.
  std::vector<uint32_t> outsideStarts;
  std::vector<uint8_t> outside;
};

void DecomposeShape(const Plane<int32_t>& mask, int levels, Plane<int32_t>& decomposed);
InversePlan PlanInverse(const Plane<int32_t>& decomposed, int levels);
// DecomposeMask of a copy of mask into decomposed (which keeps its storage when it has
// the mask's shape) and, in the same walk, PlanInverse of DecomposeShape (mask, levels).
InversePlan DecomposeMaskPlanned(const Plane<int32_t>& mask, int levels,
                                 Plane<int32_t>& decomposed);

}  // namespace wlt
}  // namespace krdx
