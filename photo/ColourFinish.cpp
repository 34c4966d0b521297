#include "photo/ColourFinish.h"

#include <array>
#include <cstring>

#include "photo/BmpWriter.h"
#include "photo/SinglePrecision.h"

// SSE2 is the x86 baseline (and the Windows build's minimum); elsewhere plain loops.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KRDX_FINISH_SSE2 1
#include <emmintrin.h>
#else
#define KRDX_FINISH_SSE2 0
#endif

namespace krdx {
namespace wlt {

namespace {

constexpr float kRedFromCr = 1.402f;
constexpr float kGreenFromCb = 0.34414f;
constexpr float kGreenFromCr = 0.71414f;
constexpr float kBlueFromCb = 1.772f;
constexpr uint8_t kAbsentComponent = 128;

// A row's work is done over this many pixels (a multiple of 16 above the width), so that
// the vector loops have no scalar tail.
constexpr int kRowSpan = 112;
constexpr int kLineBytes = kWidth * 3;  // 306

// Clamping before the truncation gives what truncating and then clamping to 0..255 gives
// (the truncation is monotonic and maps 0 and 255 to themselves), and lets the clamp be a
// vector minimum and maximum.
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

// Room for kRowSpan 3-byte pixels and the 16-byte stores that write them.
constexpr int kLineRoom = kRowSpan * 3 + 16;

#if KRDX_FINISH_SSE2

// Four vectors of 32-bit values as 16 bytes, each clamped to 0..255 (both packs saturate,
// the first one never changes a value that fits 16 bits).
inline __m128i ClampedBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Four vectors of 32-bit mask values as 16 bytes of the same sign.
inline __m128i MaskBytes(const int32_t* m) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 8));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 12));
  return _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// 16 pixels of one channel from the samples; each float operation rounds once, in the
// order of the equations. Truncation is cvttps2dq, the clamp the saturating packs.
struct Channels {
  __m128i red, green, blue;
};

inline Channels ConvertGroup(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 offset = _mm_set1_ps(128.0f);
  const __m128i yb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i cbb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
  const __m128i crb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
  const __m128i yw[2] = {_mm_unpacklo_epi8(yb, zero), _mm_unpackhi_epi8(yb, zero)};
  const __m128i cbw[2] = {_mm_unpacklo_epi8(cbb, zero), _mm_unpackhi_epi8(cbb, zero)};
  const __m128i crw[2] = {_mm_unpacklo_epi8(crb, zero), _mm_unpackhi_epi8(crb, zero)};
  __m128i r[4], g[4], b[4];
  for (int q = 0; q < 4; ++q) {
    const __m128i yq = (q & 1) ? _mm_unpackhi_epi16(yw[q >> 1], zero) : _mm_unpacklo_epi16(yw[q >> 1], zero);
    const __m128i cbq = (q & 1) ? _mm_unpackhi_epi16(cbw[q >> 1], zero) : _mm_unpacklo_epi16(cbw[q >> 1], zero);
    const __m128i crq = (q & 1) ? _mm_unpackhi_epi16(crw[q >> 1], zero) : _mm_unpacklo_epi16(crw[q >> 1], zero);
    const __m128 luma = _mm_cvtepi32_ps(yq);
    const __m128 u = _mm_sub_ps(_mm_cvtepi32_ps(cbq), offset);  // exact: small integers
    const __m128 v = _mm_sub_ps(_mm_cvtepi32_ps(crq), offset);
    const __m128 red = _mm_add_ps(luma, _mm_mul_ps(v, _mm_set1_ps(kRedFromCr)));
    const __m128 green = _mm_sub_ps(_mm_sub_ps(luma, _mm_mul_ps(u, _mm_set1_ps(kGreenFromCb))),
                                    _mm_mul_ps(v, _mm_set1_ps(kGreenFromCr)));
    const __m128 blue = _mm_add_ps(luma, _mm_mul_ps(u, _mm_set1_ps(kBlueFromCb)));
    r[q] = _mm_cvttps_epi32(red);
    g[q] = _mm_cvttps_epi32(green);
    b[q] = _mm_cvttps_epi32(blue);
  }
  return Channels{ClampedBytes(r[0], r[1], r[2], r[3]), ClampedBytes(g[0], g[1], g[2], g[3]),
                  ClampedBytes(b[0], b[1], b[2], b[3])};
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

// 16 pixels, first, second and third byte of each, into 48 bytes at `out`.
inline void StoreGroup(__m128i first, __m128i second, __m128i third, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(first, second);
  const __m128i hi = _mm_unpackhi_epi8(first, second);
  const __m128i thirdLo = _mm_unpacklo_epi8(third, zero);
  const __m128i thirdHi = _mm_unpackhi_epi8(third, zero);
  StorePixels(_mm_unpacklo_epi16(lo, thirdLo), out);
  StorePixels(_mm_unpackhi_epi16(lo, thirdLo), out + 12);
  StorePixels(_mm_unpacklo_epi16(hi, thirdHi), out + 24);
  StorePixels(_mm_unpackhi_epi16(hi, thirdHi), out + 36);
}

void ConvertRow(const RowInput& in, uint32_t fill, bool bgr, uint8_t* line) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i fillFirst = _mm_set1_epi8(static_cast<char>(fill & 0xFF));
  const __m128i fillSecond = _mm_set1_epi8(static_cast<char>((fill >> 8) & 0xFF));
  const __m128i fillThird = _mm_set1_epi8(static_cast<char>((fill >> 16) & 0xFF));
  for (int x = 0; x < kRowSpan; x += 16) {
    const __m128i outside = _mm_cmpeq_epi8(MaskBytes(in.mask + x), zero);
    const int outsideBits = _mm_movemask_epi8(outside);
    __m128i first = fillFirst, second = fillSecond, third = fillThird;
    if (outsideBits != 0xFFFF) {  // a group all outside needs no conversion
      const Channels c = ConvertGroup(in.sample[0] + x, in.sample[1] + x, in.sample[2] + x);
      first = bgr ? c.blue : c.red;
      second = c.green;
      third = bgr ? c.red : c.blue;
      if (outsideBits != 0) {
        first = _mm_or_si128(_mm_andnot_si128(outside, first), _mm_and_si128(outside, fillFirst));
        second = _mm_or_si128(_mm_andnot_si128(outside, second), _mm_and_si128(outside, fillSecond));
        third = _mm_or_si128(_mm_andnot_si128(outside, third), _mm_and_si128(outside, fillThird));
      }
    }
    StoreGroup(first, second, third, line + 3 * x);
  }
}

// One mask row as bytes of the same sign: > 0 inside, 0 outside.
void MaskRowBytes(const int32_t* mask, uint8_t* out) {
  for (int x = 0; x < kRowSpan; x += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), MaskBytes(mask + x));
  }
}

#else  // portable loops

void ConvertRow(const RowInput& in, uint32_t fill, bool bgr, uint8_t* line) {
  for (int x = 0; x < kRowSpan; ++x) {
    uint32_t red, green, blue;
    Convert(static_cast<float>(in.sample[0][x]), static_cast<float>(static_cast<int>(in.sample[1][x]) - 128),
            static_cast<float>(static_cast<int>(in.sample[2][x]) - 128), red, green, blue);
    uint32_t word = bgr ? blue | green << 8 | red << 16 : red | green << 8 | blue << 16;
    if (in.mask[x] == 0) word = fill;
    std::memcpy(line + 3 * x, &word, sizeof(word));
  }
}

void MaskRowBytes(const int32_t* mask, uint8_t* out) {
  for (int x = 0; x < kRowSpan; ++x) out[x] = static_cast<uint8_t>(mask[x] > 0 ? 1 : (mask[x] < 0 ? 0x80 : 0));
}

#endif

// Conversion and background of the whole picture into rows of 3-byte pixels: picture row
// i at top + i * stride, each row followed by `padding` zero bytes.
void ConvertPicture(const DecodeContext& ctx, bool bgr, uint8_t* top, std::ptrdiff_t stride, int padding) {
  const uint32_t fill = FillWord(ctx, bgr);
  RowReader reader(ctx);
  alignas(16) uint8_t line[kLineRoom];
  for (int row = 0; row < kHeight; ++row) {
    ConvertRow(reader.Row(row), fill, bgr, line);
    line[kLineBytes] = 0;
    line[kLineBytes + 1] = 0;
    std::memcpy(top + row * stride, line, static_cast<std::size_t>(kLineBytes + padding));
  }
}

// Per row, which pixels the smoothing changes: outside pixels (mask 0) with a pixel of
// the shape (mask 1 or more) in their 3 x 3 neighbourhood. Row 0, row 125, column 0 and
// column 101 never are.
class BorderFinder {
 public:
  explicit BorderFinder(const Plane<int32_t>& mask) : mask_(mask) {
    Load(0, 0);
    Load(1, 1);
  }

  // Fills `candidates` (kRowSpan bytes, non-zero = smooth) for rows 1..124 in order.
  // False when the row has none.
  bool Row(int row, uint8_t* __restrict candidates) {
    Load(row + 1, (row + 1) % 3);
    const uint8_t* __restrict above = across_[(row - 1) % 3];
    const uint8_t* __restrict here = across_[row % 3];
    const uint8_t* __restrict below = across_[(row + 1) % 3];
    const uint8_t* __restrict outside = outside_[row % 3];
    uint8_t any = 0;
    for (int col = 0; col < kRowSpan; ++col) {
      candidates[col] = (above[col] | here[col] | below[col]) & outside[col];
      any |= candidates[col];
    }
    return any != 0;
  }

 private:
  // Row `row` of the mask as "a pixel of the shape within one column" (inside[c - 1] |
  // inside[c] | inside[c + 1]) and as "outside, not on the picture's edge".
  void Load(int row, int slot) {
    alignas(16) uint8_t bytes[kRowSpan];
    const int32_t* m = mask_.Row(row);
    if (static_cast<std::size_t>(row) * mask_.Cols() + kRowSpan <=
        static_cast<std::size_t>(mask_.Rows()) * mask_.Cols()) {
      MaskRowBytes(m, bytes);
    } else {
      alignas(16) int32_t copy[kRowSpan] = {};
      std::memcpy(copy, m, kWidth * sizeof(int32_t));
      MaskRowBytes(copy, bytes);
    }
    uint8_t inside[kRowSpan + 2] = {};
    uint8_t* __restrict out = outside_[slot];
    for (int col = 0; col < kRowSpan; ++col) {
      const bool in = static_cast<int8_t>(bytes[col]) > 0 && col < kWidth;
      inside[col + 1] = in ? 0xFF : 0;
      out[col] = bytes[col] == 0 && col >= 1 && col < kWidth - 1 ? 0xFF : 0;
    }
    uint8_t* __restrict spread = across_[slot];
    for (int col = 0; col < kRowSpan; ++col) spread[col] = inside[col] | inside[col + 1] | inside[col + 2];
  }

  const Plane<int32_t>& mask_;
  alignas(16) uint8_t across_[3][kRowSpan];
  alignas(16) uint8_t outside_[3][kRowSpan];
};

// The in-place mean of one pixel's 3 x 3 neighbourhood, channel by channel.
inline void Smooth(uint8_t* centre, std::ptrdiff_t stride) {
  const uint8_t* above = centre - stride;
  const uint8_t* below = centre + stride;
  for (int k = 0; k < 3; ++k) {
    const int sum = above[k - 3] + above[k] + above[k + 3] + centre[k - 3] + centre[k] + centre[k + 3] +
                    below[k - 3] + below[k] + below[k + 3];
    centre[k] = static_cast<uint8_t>(sum / 9);
  }
}

// The border smoothing over rows of 3-byte pixels (picture row i at top + i * stride);
// the mean is the same for every channel order.
void SmoothRows(uint8_t* top, std::ptrdiff_t stride, const Plane<int32_t>& mask) {
  BorderFinder finder(mask);
  alignas(16) uint8_t candidates[kRowSpan];
  for (int row = 1; row < kHeight - 1; ++row) {
    if (!finder.Row(row, candidates)) continue;
    uint8_t* line = top + row * stride;
    // Eight columns at a time: most of a row has nothing to smooth.
    for (int col = 0; col < kWidth; col += 8) {
      uint64_t group;
      std::memcpy(&group, candidates + col, sizeof(group));
      while (group != 0) {
        const int at = col + __builtin_ctzll(group) / 8;
        group &= ~(uint64_t{0xFF} << (8 * (at - col)));
        Smooth(line + 3 * at, stride);
      }
    }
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

void SmoothBorder(uint8_t* rgb, const Plane<int32_t>& mask) { SmoothRows(rgb, kLineBytes, mask); }

std::vector<uint8_t> FinishPicture(const DecodeContext& ctx) {
  std::vector<uint8_t> rgb(kRgbSize);
  ConvertPicture(ctx, false, rgb.data(), kLineBytes, 0);
  SmoothRows(rgb.data(), kLineBytes, ctx.mask);
  return rgb;
}

void FinishBmp(const DecodeContext& ctx, uint8_t* bmp) {
  WriteBmpHeader(bmp);
  // The file's rows run from the bottom of the picture up.
  uint8_t* top = bmp + kBmpHeaderSize + (kHeight - 1) * kBmpRowStride;
  const std::ptrdiff_t stride = -static_cast<std::ptrdiff_t>(kBmpRowStride);
  ConvertPicture(ctx, true, top, stride, static_cast<int>(kBmpRowStride) - kLineBytes);
  SmoothRows(top, stride, ctx.mask);
}

}  // namespace wlt
}  // namespace krdx
