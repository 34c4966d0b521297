// Shape-adaptive 5/3 lifting, inverse direction: the mask decomposition that says where
// each run's coefficients lie, and the level-by-level inverse of one component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "photo/DecodeArena.h"
#include "photo/InversePlan.h"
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

// s: a plane of the coefficients' shape, overwritten with the values before clamping.
void InverseTransformPlanned(const Plane<int32_t>& coefficients, const Plane<int32_t>& decomposed,
                             const InversePlan& plan, Plane<int32_t>& s);
// The same with the coefficients in `values`, overwritten.
void InverseTransformPlanned(Plane<int32_t>& values, const Plane<int32_t>& decomposed,
                             const InversePlan& plan);

// The three-component inverse keeps each level's results, as interleaved quads (below),
// in the low rows of the next level: room for them, odd and even levels apart.
class QuadWork {
 public:
  // Storage from the arena when it has room, else of its own; values not initialised.
  void Reset(int rows, int cols, DecodeArena* arena = nullptr);
  // What Reset takes from an arena.
  static std::size_t ArenaBytes(int rows, int cols);
  // The low rows of a level: half its rows of its width in quads, row after row.
  int32_t* LowRows(int level) { return level % 2 != 0 ? odd_ : even_; }

 private:
  std::size_t oddSize_ = 0;
  std::size_t evenSize_ = 0;
  int32_t* odd_ = nullptr;
  int32_t* even_ = nullptr;
  std::unique_ptr<int32_t[]> ownOdd_;
  std::unique_ptr<int32_t[]> ownEven_;
};

// Takes the rows of the three-component inverse's results, top to bottom, as quads
// (component j in lane j, lane 3 zero), valid during the call only: row r's positions 2
// first to 2 end - 1 of each of its `count` spans (InversePlan::Span, over the positions
// of its halves) hold its values, 0 outside every run; its other positions are outside
// every run, and hold 0 only where the inverse is asked for that.
class QuadRowSink {
 public:
  virtual void Row(int r, const int32_t* quads, const InversePlan::Span* spans, int count) = 0;

 protected:
  ~QuadRowSink() = default;
};

// The values of the three components of a photo interleaved: position (r, c) of component
// j at Row(r)[4 * c + j]; lane 3 unused (0).
class InterleavedPlane {
 public:
  // Storage of its own for rows x cols positions; values not initialised.
  void Reset(int rows, int cols);
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  int32_t* Row(int r) { return values_.get() + static_cast<std::size_t>(r) * cols_ * 4; }
  const int32_t* Row(int r) const { return values_.get() + static_cast<std::size_t>(r) * cols_ * 4; }
  // The first `count` positions of row r, component by component.
  void SplitRow(int r, int count, int32_t* first, int32_t* second, int32_t* third) const;
  // Room for the inverse's low rows.
  QuadWork& Work() { return work_; }

 private:
  int rows_ = 0;
  int cols_ = 0;
  std::size_t size_ = 0;
  std::unique_ptr<int32_t[]> values_;
  QuadWork work_;
};

// InverseTransformPlanned of three components at once (nullptr: all zero), each row of
// the results handed to `sink` as it is done; positions outside the spans are 0 when
// outsideZero, else any values. False where only the one-component way applies: no
// levels, or values that may leave the 32-bit range, which are found as the coefficients
// are read; the sink may then have taken some rows. The components are not changed.
bool InverseTransformThree(const Plane<int32_t>* const components[3], const InversePlan& plan,
                           QuadWork& work, QuadRowSink& sink, bool outsideZero);
// The same into `out`, 0 outside every run, with `out` meaningless when false.
bool InverseTransformThree(const Plane<int32_t>* const components[3], const InversePlan& plan,
                           InterleavedPlane& out);

}  // namespace wlt
}  // namespace krdx
