// Shape-adaptive 5/3 lifting, inverse direction: the mask decomposition that says where
// each run's coefficients lie, and the level-by-level inverse of one component.
#pragma once

#include <cstdint>
#include <vector>

#include "photo/Plane.h"

namespace krdx {
namespace wlt {

// Markers the split leaves in a line's high half for an isolated inside pixel that it
// moved into the low half.
constexpr int32_t kRowMarker = 128;
constexpr int32_t kColumnMarker = 129;

// v x 0.7071 and v x 1.4142 in single precision, rounded half away from zero.
int32_t ScaleLow(int32_t v);
int32_t ScaleHigh(int32_t v);

// Splits a line of n (even) mask values into its low and high halves.
void SplitLine(const int32_t* src, int32_t* dst, int n, int32_t marker);
void SplitLevel(Plane<int32_t>& plane, int level);
void DecomposeMask(Plane<int32_t>& plane, int levels);

// n samples of one run from its low and high values; phase = run start mod 2.
void InverseSegment(const int32_t* lo, const int32_t* hi, int phase, int n, int32_t* y);

// A run of inside positions of a line: the unit InverseSegment works on.
struct LineRun {
  int16_t start;
  int16_t length;
};

// The steps of InverseLine: the mask of the line before its split...
void RebuildLineMask(const int32_t* m, int n, int32_t marker, int32_t* mo);
// ...its runs of value 1 (returns their count)...
int FindRuns(const int32_t* mo, int n, LineRun* runs);
// ...and the inverse of each run into x (0 outside every run).
void InverseRuns(const int32_t* v, int n, const LineRun* runs, int count, int32_t* x);

// Inverse of one line of n values: x and the rebuilt mask mo.
void InverseLine(const int32_t* v, const int32_t* m, int n, int32_t marker, int32_t* x,
                 int32_t* mo);
void InverseLevel(Plane<int32_t>& s, Plane<int32_t>& w, int level);

// Samples (clamped to 0..255) in the picture's rows and columns of `samples`, which has
// the coefficients' shape; positions outside the picture are 0.
void InverseTransform(const Plane<int32_t>& coefficients, const Plane<int32_t>& mask, int levels,
                      int pictureRows, int pictureCols, Plane<int32_t>& samples);

// The same in two parts, so that the three components of a photo share the work that
// depends on the mask alone: the mask with every inside value 1, decomposed; the runs of
// every line at every level (InverseLevel's mask steps); then the inverse itself.
struct InversePlan {
  struct Level {
    std::vector<LineRun> runs;
    std::vector<int32_t> first;  // per line (columns, then rows): index of its first run; one more at the end
  };
  std::vector<Level> levels;  // index = level; entry 0 unused
};

void DecomposeShape(const Plane<int32_t>& mask, int levels, Plane<int32_t>& decomposed);
InversePlan PlanInverse(const Plane<int32_t>& decomposed, int levels);
// s: a plane of the coefficients' shape, overwritten with the values before clamping.
void InverseTransformPlanned(const Plane<int32_t>& coefficients, const Plane<int32_t>& decomposed,
                             const InversePlan& plan, Plane<int32_t>& s);

}  // namespace wlt
}  // namespace krdx
