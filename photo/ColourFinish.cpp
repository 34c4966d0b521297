#include "photo/ColourFinish.h"

#include <cstring>

#include "photo/BmpWriter.h"
#include "photo/Simd.h"
#include "photo/SinglePrecision.h"

namespace krdx {
namespace wlt {

namespace {

constexpr float kRedFromCr = 1.402f;
constexpr float kGreenFromCb = 0.34414f;
constexpr float kGreenFromCr = 0.71414f;
constexpr float kBlueFromCb = 1.772f;
constexpr uint8_t kAbsentComponent = 128;

// Rows are read over this many pixels (whole groups of 16 covering the width), so that
// the vector loops have no scalar tail.
constexpr int kRowSpan = 112;
constexpr int kLineBytes = kWidth * 3;  // 306

// The per-pixel equations (ConvertPixel and the plain loops). Clamping before the
// truncation gives what truncating and then clamping to 0..255 gives: the truncation is
// monotonic and maps 0 and 255 to themselves.
inline uint32_t ToByte(float value) {
  value = value > 0.0f ? value : 0.0f;
  value = value < 255.0f ? value : 255.0f;
  return static_cast<uint32_t>(static_cast<int>(value));
}

inline void Convert(float luma, float u, float v, uint32_t& red, uint32_t& green, uint32_t& blue) {
  red = ToByte(Sum(luma, Product(v, kRedFromCr)));
  green = ToByte(Difference(Difference(luma, Product(u, kGreenFromCb)), Product(v, kGreenFromCr)));
  blue = ToByte(Sum(luma, Product(u, kBlueFromCb)));
}

// The samples of one picture row of each component and its mask, each readable over
// kRowSpan entries (a row near the end of its plane is copied out first).
struct RowInput {
  const uint8_t* sample[3];
  const int32_t* mask;
};

class RowReader {
 public:
  explicit RowReader(const DecodeContext& ctx) : ctx_(ctx) { std::memset(absent_, kAbsentComponent, kRowSpan); }

  RowInput Row(int row) {
    RowInput in;
    for (int c = 0; c < 3; ++c) {
      if (c >= ctx_.componentCount) {
        in.sample[c] = absent_;
        continue;
      }
      const Plane<uint8_t>& plane = ctx_.components[c].samples;
      in.sample[c] = plane.Row(row);
      if (!Readable(plane, row, kRowSpan)) {
        std::memcpy(copies_[c], plane.Row(row), kWidth);
        in.sample[c] = copies_[c];
      }
    }
    in.mask = ctx_.mask.Row(row);
    if (!Readable(ctx_.mask, row, kRowSpan)) {
      std::memcpy(maskCopy_, ctx_.mask.Row(row), kWidth * sizeof(int32_t));
      in.mask = maskCopy_;
    }
    return in;
  }

 private:
  // Whether `count` entries from the start of a row lie inside the plane.
  template <typename T>
  static bool Readable(const Plane<T>& plane, int row, int count) {
    return static_cast<std::size_t>(row) * plane.Cols() + count <=
           static_cast<std::size_t>(plane.Rows()) * plane.Cols();
  }

  const DecodeContext& ctx_;
  alignas(16) uint8_t absent_[kRowSpan];
  alignas(16) uint8_t copies_[3][kRowSpan] = {};
  alignas(16) int32_t maskCopy_[kRowSpan] = {};
};

uint32_t FillWord(const DecodeContext& ctx, bool bgr) {
  if (ctx.finishing.referenceFlag != 0) return 0;  // the black picture
  const uint8_t* c = ctx.finishing.background;
  return bgr ? uint32_t{c[2]} | uint32_t{c[1]} << 8 | uint32_t{c[0]} << 16
             : uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16;
}

// The mask of the picture as bits, one pair of 64-bit words per row (column c is bit
// c % 64 of word c / 64): inside (mask 1 or more) in the picture, and outside (mask 0)
// away from the picture's edge, the pixels the smoothing may change.
struct MaskBits {
  uint64_t inside[kHeight][2];
  uint64_t outside[kHeight][2];
};

// Columns 0..101 and 1..100.
constexpr uint64_t kPictureColumns[2] = {~uint64_t{0}, (uint64_t{1} << (kWidth - 64)) - 1};
constexpr uint64_t kSmoothColumns[2] = {~uint64_t{1}, (uint64_t{1} << (kWidth - 1 - 64)) - 1};

void SetRowBits(MaskBits& bits, int row, const uint64_t inside[2], const uint64_t outside[2]) {
  for (int w = 0; w < 2; ++w) {
    bits.inside[row][w] = inside[w] & kPictureColumns[w];
    bits.outside[row][w] = outside[w] & kSmoothColumns[w];
  }
}

#if KRDX_PHOTO_SSE2

// Four vectors of 32-bit mask values as 16 bytes of the same sign.
inline __m128i MaskBytes(const int32_t* m) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 8));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 12));
  return _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

struct Channels {
  __m128i first, second, third;  // 16 bytes each, in the order they are stored
};

// Eight samples (16-bit lanes) as two vectors of floats: the unpack puts 0x4B00 above
// each sample, which is the float 2^23 + sample, and one exact subtraction leaves
// sample - bias.
inline void ToFloats(__m128i samples, __m128 bias, __m128& low, __m128& high) {
  const __m128i exponent = _mm_set1_epi16(0x4B00);
  low = _mm_sub_ps(_mm_castsi128_ps(_mm_unpacklo_epi16(samples, exponent)), bias);
  high = _mm_sub_ps(_mm_castsi128_ps(_mm_unpackhi_epi16(samples, exponent)), bias);
}

// The three equations for four pixels, each float operation rounding once in the order
// written; cvttps2dq truncates towards zero.
inline void Equations(__m128 luma, __m128 u, __m128 v, __m128i& red, __m128i& green, __m128i& blue) {
  const __m128 r = _mm_add_ps(luma, _mm_mul_ps(v, _mm_set1_ps(kRedFromCr)));
  const __m128 g = _mm_sub_ps(_mm_sub_ps(luma, _mm_mul_ps(u, _mm_set1_ps(kGreenFromCb))),
                              _mm_mul_ps(v, _mm_set1_ps(kGreenFromCr)));
  const __m128 b = _mm_add_ps(luma, _mm_mul_ps(u, _mm_set1_ps(kBlueFromCb)));
  red = _mm_cvttps_epi32(r);
  green = _mm_cvttps_epi32(g);
  blue = _mm_cvttps_epi32(b);
}

// Eight pixels (16-bit lanes of samples) to 16-bit results, still signed and unclamped.
inline void EightPixels(__m128i y, __m128i cb, __m128i cr, __m128i& red, __m128i& green, __m128i& blue) {
  const __m128 plain = _mm_set1_ps(8388608.0f);
  const __m128 centred = _mm_set1_ps(8388608.0f + 128.0f);
  __m128 lumaLo, lumaHi, uLo, uHi, vLo, vHi;
  ToFloats(y, plain, lumaLo, lumaHi);
  ToFloats(cb, centred, uLo, uHi);
  ToFloats(cr, centred, vLo, vHi);
  __m128i r0, g0, b0, r1, g1, b1;
  Equations(lumaLo, uLo, vLo, r0, g0, b0);
  Equations(lumaHi, uHi, vHi, r1, g1, b1);
  // The results lie within -256..511: the 16-bit pack keeps them as they are.
  red = _mm_packs_epi32(r0, r1);
  green = _mm_packs_epi32(g0, g1);
  blue = _mm_packs_epi32(b0, b1);
}

// 16 pixels (or the first 8 of them) from the samples, clamped to 0..255 by the
// saturating pack, which is what truncating and then clamping gives.
template <bool kHalf, bool kBgr>
inline Channels ConvertGroup(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i cbb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
  const __m128i crb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
  __m128i rLo, gLo, bLo, rHi = zero, gHi = zero, bHi = zero;
  EightPixels(_mm_unpacklo_epi8(yb, zero), _mm_unpacklo_epi8(cbb, zero), _mm_unpacklo_epi8(crb, zero), rLo, gLo, bLo);
  if (!kHalf) {
    EightPixels(_mm_unpackhi_epi8(yb, zero), _mm_unpackhi_epi8(cbb, zero), _mm_unpackhi_epi8(crb, zero), rHi, gHi, bHi);
  }
  const __m128i red = _mm_packus_epi16(rLo, rHi);
  const __m128i green = _mm_packus_epi16(gLo, gHi);
  const __m128i blue = _mm_packus_epi16(bLo, bHi);
  return kBgr ? Channels{blue, green, red} : Channels{red, green, blue};
}

// Four pixel words (three bytes and a zero) as 12 consecutive bytes, stored with one
// 16-byte store whose last four bytes the next store overwrites.
inline void StorePixels(__m128i words, uint8_t* out) {
  const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
  const __m128i mid3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  const __m128i halves = _mm_or_si128(_mm_and_si128(words, low3), _mm_and_si128(_mm_srli_epi64(words, 8), mid3));
  const __m128i packed = _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

// 16 pixels (or the first 8), first, second and third byte of each, from `out` on.
template <bool kHalf>
inline void StoreGroup(const Channels& c, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(c.first, c.second);
  const __m128i thirdLo = _mm_unpacklo_epi8(c.third, zero);
  StorePixels(_mm_unpacklo_epi16(lo, thirdLo), out);
  StorePixels(_mm_unpackhi_epi16(lo, thirdLo), out + 12);
  if (kHalf) return;
  const __m128i hi = _mm_unpackhi_epi8(c.first, c.second);
  const __m128i thirdHi = _mm_unpackhi_epi8(c.third, zero);
  StorePixels(_mm_unpacklo_epi16(hi, thirdHi), out + 24);
  StorePixels(_mm_unpackhi_epi16(hi, thirdHi), out + 36);
}

// One group: its mask bits, then the pixels (inside converted, outside the fill).
template <bool kHalf, bool kBgr>
inline void FinishGroup(const RowInput& in, int x, const Channels& fill, uint8_t* line, uint64_t inside[2],
                        uint64_t outside[2]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i mask = MaskBytes(in.mask + x);
  const __m128i out = _mm_cmpeq_epi8(mask, zero);
  const int outsideBits = _mm_movemask_epi8(out);
  outside[x / 64] |= static_cast<uint64_t>(outsideBits) << (x % 64);
  inside[x / 64] |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(mask, zero))) << (x % 64);
  const int groupBits = kHalf ? 0xFF : 0xFFFF;
  if ((outsideBits & groupBits) == groupBits) {  // all outside: no conversion
    StoreGroup<kHalf>(fill, line + 3 * x);
    return;
  }
  Channels c = ConvertGroup<kHalf, kBgr>(in.sample[0] + x, in.sample[1] + x, in.sample[2] + x);
  if (outsideBits != 0) {
    c.first = _mm_or_si128(_mm_andnot_si128(out, c.first), _mm_and_si128(out, fill.first));
    c.second = _mm_or_si128(_mm_andnot_si128(out, c.second), _mm_and_si128(out, fill.second));
    c.third = _mm_or_si128(_mm_andnot_si128(out, c.third), _mm_and_si128(out, fill.third));
  }
  StoreGroup<kHalf>(c, line + 3 * x);
}

// One picture row into the kLineBytes at `line`; its mask bits into `bits`. The last
// group is 8 pixels wide (6 x 16 + 8 covers the 102 columns) and, as its stores run 6
// bytes past the row, goes through `spare` (the first 6 groups' stores stay in the row).
template <bool kBgr>
void ConvertRowIn(const RowInput& in, uint32_t fill, uint8_t* line, MaskBits& bits, int row) {
  constexpr int kLastGroup = 96;
  constexpr int kLastBytes = kLineBytes - 3 * kLastGroup;  // 18
  const Channels fillBytes{_mm_set1_epi8(static_cast<char>(fill & 0xFF)),
                           _mm_set1_epi8(static_cast<char>((fill >> 8) & 0xFF)),
                           _mm_set1_epi8(static_cast<char>((fill >> 16) & 0xFF))};
  uint64_t inside[2] = {0, 0}, outside[2] = {0, 0};
  for (int x = 0; x < kLastGroup; x += 16) FinishGroup<false, kBgr>(in, x, fillBytes, line, inside, outside);
  alignas(16) uint8_t spare[3 * kLastGroup + 3 * 8 + 16];
  FinishGroup<true, kBgr>(in, kLastGroup, fillBytes, spare, inside, outside);
  std::memcpy(line + 3 * kLastGroup, spare + 3 * kLastGroup, kLastBytes);
  SetRowBits(bits, row, inside, outside);
}

void ConvertRow(const RowInput& in, uint32_t fill, bool bgr, uint8_t* line, MaskBits& bits, int row) {
  if (bgr) {
    ConvertRowIn<true>(in, fill, line, bits, row);
  } else {
    ConvertRowIn<false>(in, fill, line, bits, row);
  }
}

void MaskRowBits(const int32_t* mask, MaskBits& bits, int row) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t inside[2] = {0, 0}, outside[2] = {0, 0};
  for (int x = 0; x < kRowSpan; x += 16) {
    const __m128i m = MaskBytes(mask + x);
    outside[x / 64] |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero))) << (x % 64);
    inside[x / 64] |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(m, zero))) << (x % 64);
  }
  SetRowBits(bits, row, inside, outside);
}

#else  // portable loops

void MaskRowBits(const int32_t* mask, MaskBits& bits, int row) {
  uint64_t inside[2] = {0, 0}, outside[2] = {0, 0};
  for (int x = 0; x < kWidth; ++x) {
    inside[x / 64] |= static_cast<uint64_t>(mask[x] >= 1 ? 1 : 0) << (x % 64);
    outside[x / 64] |= static_cast<uint64_t>(mask[x] == 0 ? 1 : 0) << (x % 64);
  }
  SetRowBits(bits, row, inside, outside);
}

void ConvertRow(const RowInput& in, uint32_t fill, bool bgr, uint8_t* out, MaskBits& bits, int row) {
  uint8_t line[kLineBytes + 1];  // room for the last pixel's fourth byte
  for (int x = 0; x < kWidth; ++x) {
    uint32_t red, green, blue;
    Convert(static_cast<float>(in.sample[0][x]), static_cast<float>(static_cast<int>(in.sample[1][x]) - 128),
            static_cast<float>(static_cast<int>(in.sample[2][x]) - 128), red, green, blue);
    uint32_t word = bgr ? blue | green << 8 | red << 16 : red | green << 8 | blue << 16;
    if (in.mask[x] == 0) word = fill;
    std::memcpy(line + 3 * x, &word, sizeof(word));
  }
  std::memcpy(out, line, kLineBytes);
  MaskRowBits(in.mask, bits, row);
}

#endif

// Conversion and background of the whole picture into rows of 3-byte pixels: picture row
// i at top + i * stride, each row followed by `padding` zero bytes.
void ConvertPicture(const DecodeContext& ctx, bool bgr, uint8_t* top, std::ptrdiff_t stride, int padding,
                    MaskBits& bits) {
  const uint32_t fill = FillWord(ctx, bgr);
  RowReader reader(ctx);
  for (int row = 0; row < kHeight; ++row) {
    uint8_t* line = top + row * stride;
    ConvertRow(reader.Row(row), fill, bgr, line, bits, row);
    std::memset(line + kLineBytes, 0, static_cast<std::size_t>(padding));
  }
}

// "A pixel of the shape within one column": inside[c - 1] | inside[c] | inside[c + 1].
inline void Spread(const uint64_t in[2], uint64_t out[2]) {
  out[0] = in[0] | in[0] << 1 | in[0] >> 1 | in[1] << 63;
  out[1] = in[1] | in[1] << 1 | in[1] >> 1 | in[0] >> 63;
}

// The in-place mean of one pixel's 3 x 3 neighbourhood, channel by channel. The pixel
// is never in the first or last column, so bytes -3..+5 around it lie in its row.
inline void Smooth(uint8_t* centre, std::ptrdiff_t stride) {
  const uint8_t* above = centre - stride;
  const uint8_t* below = centre + stride;
#if KRDX_PHOTO_SSE2
  // Per row, bytes -3..4 and 2..5 as 16-bit lanes, summed over the three rows; the
  // channel sums are then lanes 0..2 of low + (low >> 3 lanes) + (high >> 1 lane).
  const __m128i zero = _mm_setzero_si128();
  __m128i low = zero, high = zero;
  for (const uint8_t* row : {above, static_cast<const uint8_t*>(centre), below}) {
    uint32_t tail;
    std::memcpy(&tail, row + 2, sizeof(tail));
    low = _mm_add_epi16(low, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row - 3)), zero));
    high = _mm_add_epi16(high, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(tail)), zero));
  }
  const __m128i sums = _mm_add_epi16(_mm_add_epi16(low, _mm_srli_si128(low, 6)), _mm_srli_si128(high, 2));
  // x / 9 is (x * 7282) >> 16 for every sum up to 9 x 255.
  const __m128i means = _mm_mulhi_epu16(sums, _mm_set1_epi16(7282));
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(means, zero)));
  centre[0] = static_cast<uint8_t>(bytes);
  centre[1] = static_cast<uint8_t>(bytes >> 8);
  centre[2] = static_cast<uint8_t>(bytes >> 16);
#else
  for (int k = 0; k < 3; ++k) {
    const int sum = above[k - 3] + above[k] + above[k + 3] + centre[k - 3] + centre[k] + centre[k + 3] +
                    below[k - 3] + below[k] + below[k + 3];
    centre[k] = static_cast<uint8_t>(sum / 9);
  }
#endif
}

// The border smoothing over rows of 3-byte pixels (picture row i at top + i * stride),
// rows 1..124 from the top, each from the left: an outside pixel with a pixel of the
// shape in its 3 x 3 neighbourhood becomes the mean of it. The mean is the same for every
// channel order.
void SmoothRows(uint8_t* top, std::ptrdiff_t stride, const MaskBits& bits) {
  uint64_t spread[3][2];
  Spread(bits.inside[0], spread[0]);
  Spread(bits.inside[1], spread[1]);
  for (int row = 1; row < kHeight - 1; ++row) {
    const uint64_t* above = spread[(row - 1) % 3];
    const uint64_t* here = spread[row % 3];
    uint64_t* below = spread[(row + 1) % 3];
    Spread(bits.inside[row + 1], below);
    uint8_t* line = top + row * stride;
    for (int w = 0; w < 2; ++w) {
      uint64_t candidates = (above[w] | here[w] | below[w]) & bits.outside[row][w];
      while (candidates != 0) {
        const int col = 64 * w + __builtin_ctzll(candidates);
        candidates &= candidates - 1;
        Smooth(line + 3 * col, stride);
      }
    }
  }
}

// The mask bits straight from the mask plane.
void ReadMaskBits(const Plane<int32_t>& mask, MaskBits& bits) {
  alignas(16) int32_t copy[kRowSpan] = {};
  for (int row = 0; row < kHeight; ++row) {
    const int32_t* m = mask.Row(row);
    if (static_cast<std::size_t>(row) * mask.Cols() + kRowSpan > static_cast<std::size_t>(mask.Rows()) * mask.Cols()) {
      std::memcpy(copy, m, kWidth * sizeof(int32_t));
      m = copy;
    }
    MaskRowBits(m, bits, row);
  }
}

}  // namespace

void ConvertPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) {
  uint32_t red, green, blue;
  Convert(static_cast<float>(y), static_cast<float>(cb - 128), static_cast<float>(cr - 128), red, green, blue);
  out[0] = static_cast<uint8_t>(red);
  out[1] = static_cast<uint8_t>(green);
  out[2] = static_cast<uint8_t>(blue);
}

void SmoothBorder(uint8_t* rgb, const Plane<int32_t>& mask) {
  MaskBits bits;
  ReadMaskBits(mask, bits);
  SmoothRows(rgb, kLineBytes, bits);
}

std::vector<uint8_t> FinishPicture(const DecodeContext& ctx) {
  std::vector<uint8_t> rgb(kRgbSize);
  MaskBits bits;
  ConvertPicture(ctx, false, rgb.data(), kLineBytes, 0, bits);
  SmoothRows(rgb.data(), kLineBytes, bits);
  return rgb;
}

void FinishBmp(const DecodeContext& ctx, uint8_t* bmp) {
  WriteBmpHeader(bmp);
  // The file's rows run from the bottom of the picture up.
  uint8_t* top = bmp + kBmpHeaderSize + (kHeight - 1) * kBmpRowStride;
  const std::ptrdiff_t stride = -static_cast<std::ptrdiff_t>(kBmpRowStride);
  MaskBits bits;
  ConvertPicture(ctx, true, top, stride, static_cast<int>(kBmpRowStride) - kLineBytes, bits);
  SmoothRows(top, stride, bits);
}

}  // namespace wlt
}  // namespace krdx
