// The subject's shape: closed 8-direction chain-code contours, filled by row inversion
// and merged into the mask plane, plus the background colour and the region count.
#pragma once

#include <cstdint>
#include <vector>

#include "photo/DecodeContext.h"

namespace krdx {
namespace wlt {

constexpr int kDirectionDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDirectionDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kTurnChange[8] = {0, -1, 1, -2, 2, -3, 3, -4};

struct Contour {
  int links = 0;
  int startX = 0;
  int startY = 0;
  std::vector<uint8_t> directions;  // `links` entries
  int xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  std::vector<uint8_t> bitmap;      // (xMax - xMin + 1) x (yMax - yMin + 1)
  int32_t region = 0;
};

// The direction after `previous` for a turn symbol.
int TurnDirection(int previous, int turnSymbol);

// Bounding box and filled bitmap of a contour; false when the contour leaves the picture.
bool FillContour(Contour& contour);

// ORs a filled contour into the 102 x 126 merge plane (row after row, 255 = inside).
void MergeContour(const Contour& contour, uint8_t* plane);

// Reads the shape (if the shape mode asks for one) and fills ctx.mask, the region count
// (ctx.shapeMode) and ctx.finishing. ctx.mask must be all 0, as SetUpContext leaves it.
void DecodeShape(DecodeContext& ctx);

}  // namespace wlt
}  // namespace krdx
