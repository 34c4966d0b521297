// The photo's subject shape: finding it, tracing it into closed 8-direction chain codes, the
// reader's rasterisation of those chains (the mask the encoder must then code), and the coded
// shape segment.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace krdx::wltenc {

constexpr int kPhotoWidth = 102;
constexpr int kPhotoHeight = 126;
constexpr int kPhotoPixels = kPhotoWidth * kPhotoHeight;

// Limits of a reader's contour records.
constexpr int kMaxContours = 20;
constexpr int kMaxLinks = 4000;
// Subject parts smaller than this many pixels are dropped rather than given a contour.
constexpr int kMinComponentPixels = 8;

// Direction d steps by (kStepX[d], kStepY[d]), y growing downwards.
constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kStepY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct Contour {
  int startX = 0;
  int startY = 0;
  std::vector<uint8_t> directions;
};

// Turn symbol relating a direction to the one before it (0 keep, 1 -1, 2 +1, ... 7 reverse).
int TurnSymbol(int previous, int next);

// Closes holes (a chain fill cannot leave any) and returns one clockwise contour per part of the
// mask (nonzero = subject), largest parts first, at most kMaxContours.
std::vector<Contour> TraceContours(const std::vector<uint8_t>& mask);

// The pixel mask (0 or 1, 102 x 126) that a reader rebuilds from the contours, with every quirk
// of its row-inverting fill and of its merge.
std::vector<uint8_t> FillContours(const std::vector<Contour>& contours);

// The subject against a uniform background: pixels not connected to the picture's border through
// colours near the border's dominant colour. Empty when the border is not uniform enough.
std::vector<uint8_t> FindSubjectMask(const std::vector<uint8_t>& rgb);

// Mean colour of the pixels outside the mask.
std::array<uint8_t, 3> BackgroundColour(const std::vector<uint8_t>& rgb,
                                        const std::vector<uint8_t>& mask);

// The shape segment's coded bytes (marker not included): header with the background colour, the
// contours and the region values for one or two regions.
std::vector<uint8_t> EncodeShape(const std::vector<Contour>& contours,
                                 const std::array<uint8_t, 3>& background, int regions = 1);

}  // namespace krdx::wltenc
