/*
 * Turns an RGB picture into a subject mask, the mask into closed 8-direction chains, and the
 * chains into the coded shape bytes. FillContours goes the other way, from chains back to the mask
 * a reader rebuilds, which can differ from the mask that was traced. Planes hold one byte per
 * pixel at index y * kPhotoWidth + x, and no state is kept between calls. The fill relies on
 * chains as TraceContours leaves them: closed, clockwise and starting in the part's top row.
 */
#include "Shape.h"

#include <algorithm>
#include <cstdlib>

#include "QmCoder.h"

namespace krdx::wltenc {
namespace {

// Border colour tolerance (largest channel difference) for telling background from subject.
constexpr int kBackgroundTolerance = 28;
// Share of border pixels that must match the border's colour for it to count as uniform.
constexpr int kUniformBorderPercent = 50;

bool Inside(int x, int y) { return x >= 0 && y >= 0 && x < kPhotoWidth && y < kPhotoHeight; }

// Pixels equal to `from` that are 4-connected to the border become `to`.
void FloodFromBorder(std::vector<uint8_t>& plane, uint8_t from, uint8_t to) {
  // Pixels are repainted when pushed, not when popped, so each enters the stack at most once. This
  // needs `from` and `to` to differ; with equal values the loop would never end.
  std::vector<int> stack;
  auto push = [&](int x, int y) {
    if (!Inside(x, y)) return;
    const int i = y * kPhotoWidth + x;
    if (plane[i] != from) return;
    plane[i] = to;
    stack.push_back(i);
  };
  for (int x = 0; x < kPhotoWidth; ++x) {
    push(x, 0);
    push(x, kPhotoHeight - 1);
  }
  for (int y = 0; y < kPhotoHeight; ++y) {
    push(0, y);
    push(kPhotoWidth - 1, y);
  }
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % kPhotoWidth, y = i / kPhotoWidth;
    push(x + 1, y);
    push(x - 1, y);
    push(x, y + 1);
    push(x, y - 1);
  }
}

// Clockwise boundary of one 8-connected part, started at its first pixel in raster order so
// that the chain opens downwards from a top row, as the reader's fill expects.
bool TracePart(const std::vector<int>& label, int id, int start, Contour& out) {
  auto member = [&](int x, int y) { return Inside(x, y) && label[y * kPhotoWidth + x] == id; };
  out.startX = start % kPhotoWidth;
  out.startY = start / kPhotoWidth;
  out.directions.clear();
  int x = out.startX, y = out.startY;
  int heading = 6;  // as if the chain had come up into its top pixel
  for (;;) {
    // Directions run clockwise, so the scan starts on the chain's left, where the outside lies,
    // and takes the first member it meets. An even heading looks back one step and a diagonal one
    // two: headings 0 and 1 both start at 7. At the top pixel heading 6 starts at 5; directions 4
    // to 7 cannot hold members there because `start` is first in raster order.
    const int first = (heading % 2 == 0) ? (heading + 7) % 8 : (heading + 6) % 8;
    int next = -1;
    for (int i = 0; i < 8; ++i) {
      const int d = (first + i) % 8;
      if (member(x + kStepX[d], y + kStepY[d])) {
        next = d;
        break;
      }
    }
    if (next < 0) return false;  // a lone pixel has no chain
    // Being back at the start is not enough, since a part that narrows to one pixel there is
    // passed through more than once. The chain is closed only when it would leave the same way
    // again. Two pixels side by side give directions 0, 4 and end here with next = 0.
    if (x == out.startX && y == out.startY && !out.directions.empty() &&
        next == out.directions[0]) {
      return true;
    }
    if (static_cast<int>(out.directions.size()) == kMaxLinks) return false;
    out.directions.push_back(static_cast<uint8_t>(next));
    x += kStepX[next];
    y += kStepY[next];
    heading = next;
  }
}

}  // namespace

int TurnSymbol(int previous, int next) {
  // The % operator keeps the sign of the difference, hence the added 8. Going from 7 to 0 gives
  // -7, then 1, so symbol 2; from 0 to 7 gives 7, then -1, so symbol 1.
  int change = ((next - previous) % 8 + 8) % 8;  // 0..7
  if (change > 4) change -= 8;                   // -3..4
  switch (change) {
    case 0:
      return 0;
    case -1:
      return 1;
    case 1:
      return 2;
    case -2:
      return 3;
    case 2:
      return 4;
    case -3:
      return 5;
    case 3:
      return 6;
    default:
      return 7;  // a reversal
  }
}

std::vector<Contour> TraceContours(const std::vector<uint8_t>& mask) {
  std::vector<uint8_t> solid(kPhotoPixels);
  for (int i = 0; i < kPhotoPixels; ++i) solid[i] = mask[i] ? 1 : 0;
  // The flood is 4-connected while parts are 8-connected, so it cannot slip through a diagonal
  // step in an outline. Zeros it does not reach are enclosed and become subject.
  FloodFromBorder(solid, 0, 2);
  for (auto& v : solid) v = (v == 2) ? 0 : 1;  // holes closed

  std::vector<int> label(kPhotoPixels, -1);
  std::vector<std::pair<int, int>> parts;  // (size, first pixel)
  std::vector<int> stack;
  // The raster scan makes i the first pixel of its part, the start TracePart depends on.
  for (int i = 0; i < kPhotoPixels; ++i) {
    if (!solid[i] || label[i] >= 0) continue;
    const int id = static_cast<int>(parts.size());
    int size = 0;
    label[i] = id;
    stack.push_back(i);
    while (!stack.empty()) {
      const int j = stack.back();
      stack.pop_back();
      ++size;
      const int x = j % kPhotoWidth, y = j / kPhotoWidth;
      for (int d = 0; d < 8; ++d) {
        const int nx = x + kStepX[d], ny = y + kStepY[d];
        if (!Inside(nx, ny)) continue;
        const int k = ny * kPhotoWidth + nx;
        if (solid[k] && label[k] < 0) {
          label[k] = id;
          stack.push_back(k);
        }
      }
    }
    parts.emplace_back(size, i);
  }
  std::vector<int> order(parts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return parts[a].first > parts[b].first; });

  std::vector<Contour> contours;
  for (int id : order) {
    if (static_cast<int>(contours.size()) == kMaxContours) break;
    if (parts[id].first < kMinComponentPixels) break;
    Contour c;
    if (TracePart(label, id, parts[id].second, c)) contours.push_back(std::move(c));
  }
  return contours;
}

std::vector<uint8_t> FillContours(const std::vector<Contour>& contours) {
  std::vector<uint8_t> plane(kPhotoPixels, 0);
  for (const Contour& c : contours) {
    int x = c.startX, y = c.startY;
    int xMin = x, xMax = x, yMin = y, yMax = y;
    for (uint8_t d : c.directions) {
      x += kStepX[d];
      y += kStepY[d];
      xMin = std::min(xMin, x);
      xMax = std::max(xMax, x);
      yMin = std::min(yMin, y);
      yMax = std::max(yMax, y);
    }
    const int w = xMax - xMin + 1, h = yMax - yMin + 1;
    std::vector<uint8_t> bitmap(static_cast<size_t>(w) * h, 0);
    // Each vertical step flips a row from column 0 to the chain, so the right side turns pixels on
    // and the left side turns off those up to itself. In a 3 x 3 square, going down flips columns
    // 0..2 of each row and coming up flips column 0 again, leaving columns 1..2.
    auto invert = [&](int row, int toColumn) {
      for (int col = 0; col <= toColumn; ++col) bitmap[row * w + col] ^= 0xFF;
    };
    // prev holds the last vertical direction and is never 0, so horizontal steps flip nothing.
    // Starting at -1 makes the first downward step count as a turn, which flips the top row as
    // well.
    int cx = c.startX - xMin, cy = c.startY - yMin, prev = -1;
    for (uint8_t d : c.directions) {
      const int nx = cx + kStepX[d], ny = cy + kStepY[d], dy = kStepY[d];
      if (prev == -dy) {
        invert(cy, cx);
        invert(ny, nx);
      } else if (prev == dy) {
        invert(ny, nx);
      }
      if (dy != 0) prev = dy;
      cx = nx;
      cy = ny;
    }
    cx = c.startX - xMin;
    cy = c.startY - yMin;
    // The flips clear the left edge, such as column 0 of that square, so the outline is drawn
    // after them.
    bitmap[cy * w + cx] = 0xFF;
    for (uint8_t d : c.directions) {
      cx += kStepX[d];
      cy += kStepY[d];
      bitmap[cy * w + cx] = 0xFF;
    }
    // The reader's merge takes x max + 1 bytes per bitmap row, running on into the following
    // rows when x min is above 0, and writes them on at x min; the mask must include that.
    for (int r = 0; r < h; ++r) {
      // A part over columns 5 to 14 has w = 10, yet p runs to 14: p = 12 in row 0 reads column 2
      // of row 1 and writes photo column 17. xMin + p can also pass the photo's right edge and
      // land in the next row.
      for (int p = 0; p <= xMax; ++p) {
        const size_t src = static_cast<size_t>(r) * w + p;
        if (src >= bitmap.size() || bitmap[src] != 0xFF) continue;
        const size_t dst = static_cast<size_t>(yMin + r) * kPhotoWidth + xMin + p;
        if (dst < plane.size()) plane[dst] = 0xFF;
      }
    }
  }
  std::vector<uint8_t> mask(kPhotoPixels);
  for (int i = 0; i < kPhotoPixels; ++i) mask[i] = plane[i] ? 1 : 0;
  if (contours.empty()) std::fill(mask.begin(), mask.end(), 1);
  return mask;
}

std::vector<uint8_t> FindSubjectMask(const std::vector<uint8_t>& rgb) {
  std::vector<int> border;
  for (int y = 0; y < kPhotoHeight; ++y) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      if (x == 0 || y == 0 || x == kPhotoWidth - 1 || y == kPhotoHeight - 1) {
        border.push_back(y * kPhotoWidth + x);
      }
    }
  }
  int ref[3];
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<uint8_t> v;
    for (int i : border) v.push_back(rgb[i * 3 + ch]);
    // The median of each channel stays near the background's colour while most of the border shows
    // it; a mean would drift towards the subject.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    ref[ch] = v[v.size() / 2];
  }
  auto near = [&](int i) {
    for (int ch = 0; ch < 3; ++ch) {
      if (std::abs(rgb[i * 3 + ch] - ref[ch]) > kBackgroundTolerance) return false;
    }
    return true;
  };
  size_t matching = 0;
  for (int i : border) matching += near(i) ? 1 : 0;
  // The border has 452 pixels, so at least 226 must match.
  if (matching * 100 < border.size() * kUniformBorderPercent) return {};

  std::vector<uint8_t> plane(kPhotoPixels);
  for (int i = 0; i < kPhotoPixels; ++i) plane[i] = near(i) ? 1 : 0;
  // Background-coloured areas enclosed by the subject are not reached, keep the value 1 and so
  // count as subject.
  FloodFromBorder(plane, 1, 2);
  std::vector<uint8_t> mask(kPhotoPixels);
  size_t inside = 0;
  for (int i = 0; i < kPhotoPixels; ++i) {
    mask[i] = plane[i] == 2 ? 0 : 1;
    inside += mask[i];
  }
  if (inside < kPhotoPixels / 100) return {};
  return mask;
}

std::array<uint8_t, 3> BackgroundColour(const std::vector<uint8_t>& rgb,
                                        const std::vector<uint8_t>& mask) {
  uint64_t sum[3] = {0, 0, 0};
  uint64_t n = 0;
  for (int i = 0; i < kPhotoPixels; ++i) {
    if (mask[i]) continue;
    for (int ch = 0; ch < 3; ++ch) sum[ch] += rgb[i * 3 + ch];
    ++n;
  }
  std::array<uint8_t, 3> out{0, 0, 0};
  if (n == 0) return out;
  // Adding n / 2 rounds to nearest: a sum of 701 over 3 pixels gives 234, not 233.
  for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<uint8_t>((sum[ch] + n / 2) / n);
  return out;
}

std::vector<uint8_t> EncodeShape(const std::vector<Contour>& contours,
                                 const std::array<uint8_t, 3>& background, int regions) {
  QmEncoder enc;
  SymbolModel directions(8);
  enc.EncodeBits(0, 1);  // background colour, not reference points
  for (uint8_t v : background) enc.EncodeBits(v, 8);
  enc.EncodeBits(static_cast<uint32_t>(contours.size()), 8);
  for (const Contour& c : contours) {
    // The field widths have to hold the limits: 4000 links fit in 16 bits, and photo coordinates
    // fit in 12.
    enc.EncodeBits(static_cast<uint32_t>(c.directions.size()), 16);
    enc.EncodeBits(static_cast<uint32_t>(c.startX), 12);
    enc.EncodeBits(static_cast<uint32_t>(c.startY), 12);
    enc.EncodeSymbol(directions, c.directions.empty() ? 0 : c.directions[0]);
    for (size_t i = 1; i < c.directions.size(); ++i) {
      enc.EncodeSymbol(directions, TurnSymbol(c.directions[i - 1], c.directions[i]));
    }
  }
  if (!contours.empty()) {
    // 1 then the second region value (kept by a reader, no meaning) for two regions; 0 for one.
    enc.EncodeBits(regions == 2 ? 2 : 0, regions == 2 ? 2 : 1);
  }
  return enc.Finish();
}

}  // namespace krdx::wltenc
