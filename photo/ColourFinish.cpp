#include "photo/ColourFinish.h"

#include <array>

#include "photo/SinglePrecision.h"

namespace krdx {
namespace wlt {

namespace {

constexpr float kRedFromCr = 1.402f;
constexpr float kGreenFromCb = 0.34414f;
constexpr float kGreenFromCr = 0.71414f;
constexpr float kBlueFromCb = 1.772f;
constexpr uint8_t kAbsentComponent = 128;

uint8_t ToByte(float value) {
  const int v = static_cast<int>(value);  // truncation towards zero
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The samples of one picture row of a component; a component the photo does not carry
// reads as a row of 128.
constexpr std::array<uint8_t, kMaxPadded> AbsentRow() {
  std::array<uint8_t, kMaxPadded> row{};
  for (uint8_t& sample : row) sample = kAbsentComponent;
  return row;
}
constexpr std::array<uint8_t, kMaxPadded> kAbsentRow = AbsentRow();

const uint8_t* SampleRow(const DecodeContext& ctx, int component, int row) {
  if (component >= ctx.componentCount) return kAbsentRow.data();
  return ctx.components[component].samples.Row(row);
}

inline void Convert(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) {
  const float luma = y;
  const float u = static_cast<float>(cb - 128);
  const float v = static_cast<float>(cr - 128);
  out[0] = ToByte(Sum(luma, Product(v, kRedFromCr)));
  out[1] = ToByte(Difference(Difference(luma, Product(u, kGreenFromCb)), Product(v, kGreenFromCr)));
  out[2] = ToByte(Sum(luma, Product(u, kBlueFromCb)));
}

// One picture row: inside pixels converted, outside ones the background (black when the
// shape carried reference points).
void FinishRow(const DecodeContext& ctx, int row, uint8_t* line) {
  static const uint8_t kBlack[3] = {0, 0, 0};
  const uint8_t* fill = ctx.finishing.referenceFlag != 0 ? kBlack : ctx.finishing.background;
  const uint8_t* y = SampleRow(ctx, 0, row);
  const uint8_t* cb = SampleRow(ctx, 1, row);
  const uint8_t* cr = SampleRow(ctx, 2, row);
  const int32_t* mask = ctx.mask.Row(row);
  // The equations for the whole row first, in loops over arrays that vectorise (each
  // operation still one single-precision rounding), then the pixels.
  uint8_t red[kWidth], green[kWidth], blue[kWidth];
  for (int x = 0; x < kWidth; ++x) {
    const float luma = y[x];
    const float u = static_cast<float>(cb[x] - 128);
    const float v = static_cast<float>(cr[x] - 128);
    red[x] = ToByte(Sum(luma, Product(v, kRedFromCr)));
    green[x] = ToByte(Difference(Difference(luma, Product(u, kGreenFromCb)), Product(v, kGreenFromCr)));
    blue[x] = ToByte(Sum(luma, Product(u, kBlueFromCb)));
  }
  for (int x = 0; x < kWidth; ++x) {
    uint8_t* pixel = line + 3 * x;
    if (mask[x] != 0) {
      pixel[0] = red[x];
      pixel[1] = green[x];
      pixel[2] = blue[x];
    } else {
      pixel[0] = fill[0];
      pixel[1] = fill[1];
      pixel[2] = fill[2];
    }
  }
}

// 1 where the 3 x 3 neighbourhood of a pixel holds a pixel of the shape (mask >= 1).
std::vector<uint8_t> NearShape(const Plane<int32_t>& mask) {
  std::vector<uint8_t> across(static_cast<std::size_t>(kWidth) * kHeight, 0);
  uint8_t inside[kWidth + 2];  // one row of the mask as 0/1, with a 0 on both sides
  inside[0] = 0;
  inside[kWidth + 1] = 0;
  for (int row = 0; row < kHeight; ++row) {
    const int32_t* __restrict m = mask.Row(row);
    for (int col = 0; col < kWidth; ++col) inside[col + 1] = m[col] >= 1 ? 1 : 0;
    uint8_t* __restrict out = across.data() + row * kWidth;
    for (int col = 0; col < kWidth; ++col) out[col] = inside[col] | inside[col + 1] | inside[col + 2];
  }
  std::vector<uint8_t> near(across.size(), 0);
  for (int row = 1; row < kHeight - 1; ++row) {
    const uint8_t* __restrict above = across.data() + (row - 1) * kWidth;
    uint8_t* __restrict out = near.data() + row * kWidth;
    for (int col = 0; col < kWidth; ++col) out[col] = above[col] | above[col + kWidth] | above[col + 2 * kWidth];
  }
  return near;
}

}  // namespace

void ConvertPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) { Convert(y, cb, cr, out); }

void SmoothBorder(uint8_t* rgb, const Plane<int32_t>& mask) {
  constexpr int kStride = kWidth * 3;
  const std::vector<uint8_t> near = NearShape(mask);
  for (int row = 1; row < kHeight - 1; ++row) {
    const int32_t* m = mask.Row(row);
    const uint8_t* nearRow = near.data() + row * kWidth;
    for (int col = 1; col < kWidth - 1; ++col) {
      if (m[col] != 0 || nearRow[col] == 0) continue;
      uint8_t* centre = rgb + row * kStride + col * 3;
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int dr = -1; dr <= 1; ++dr) {
          const uint8_t* p = centre + dr * kStride + k;
          sum += p[-3] + p[0] + p[3];
        }
        centre[k] = static_cast<uint8_t>(sum / 9);
      }
    }
  }
}

std::vector<uint8_t> FinishPicture(const DecodeContext& ctx) {
  std::vector<uint8_t> rgb(kRgbSize, 0);
  for (int row = 0; row < kHeight; ++row) {
    FinishRow(ctx, row, rgb.data() + static_cast<std::size_t>(row) * kWidth * 3);
  }
  SmoothBorder(rgb.data(), ctx.mask);
  return rgb;
}

}  // namespace wlt
}  // namespace krdx
