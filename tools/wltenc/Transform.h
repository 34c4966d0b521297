// Forward shape-adaptive 5/3 lifting: the mirror of the photo reader's inverse. Only runs of
// inside pixels are transformed, each with its own symmetric boundaries, and the low and high
// values are stored pre-divided by the reader's rescaling factors.
#pragma once

#include <cstdint>
#include <vector>

namespace krdx::wltenc {

// Padded plane of one decomposition depth, row after row.
struct Geometry {
  int levels = 0;
  int width = 0;   // padded
  int height = 0;  // padded
  int Size() const { return width * height; }
};

Geometry MakeGeometry(int levels);

constexpr int32_t kRowMarker = 128;
constexpr int32_t kColumnMarker = 129;

// The reader's rescaling before its lifting: v x 0.7071 and v x 1.4142 in single precision,
// rounded half away from zero.
int32_t ScaleLow(int32_t v);
int32_t ScaleHigh(int32_t v);
// Stored values for a wanted low or high value: exact for lows, nearest for highs.
int32_t StoredLow(int32_t wanted);
int32_t StoredHigh(int32_t wanted);

// Split of a line of n (even) mask values into halves, moving isolated inside pixels at odd
// positions into the low half and leaving `marker` behind.
void SplitMaskLine(const int32_t* src, int32_t* dst, int n, int32_t marker);
// Mask decomposition over levels 1..L (rows then columns at each level), in place.
void DecomposeMask(std::vector<int32_t>& plane, const Geometry& g);

// Forward transform of one line whose pre-split mask is m: each run of 1s on its own.
void ForwardLine(const int32_t* x, const int32_t* m, int n, int32_t* v);

// Coefficients of `samples` (padded plane) over the inside positions of `mask` (padded plane,
// nonzero inside). Positions holding no coefficient are 0.
std::vector<int32_t> ForwardTransform(const std::vector<int32_t>& samples,
                                      const std::vector<int32_t>& mask, const Geometry& g);

}  // namespace krdx::wltenc
