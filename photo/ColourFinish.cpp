#include "photo/ColourFinish.h"

#include <cstring>

#include "photo/BmpWriter.h"
#include "photo/LowestSetBit.h"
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

// 16 background pixels, 48 bytes.
struct FillPixels {
  uint8_t bytes[48];
  explicit FillPixels(uint32_t fill) {
    for (int i = 0; i < 16; ++i) std::memcpy(bytes + 3 * i, &fill, 3);
  }
};

// A row's stores may run this many bytes past its kLineBytes, both 0 (the start of the
// column after the last one): a BMP row's padding, or the start of the next RGB row.
constexpr int kRowSlack = 2;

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

// The equations in integers, eight pixels in 16-bit lanes. For every sample triple they
// give the bytes the single-precision equations give (the tests go through all 2^24):
// - red = y + F(v) with F(v) = floor(v x 1.402): no sum y + product rounds across an
//   integer, and the truncation of a negative sum is clamped to 0 anyway; F(v) is
//   (4 v x 22970) >> 16 for every v in -128..127. Blue likewise with 1.772 and 29032.
// - green = y + G(u, v), G(u, v) = (12 - 360857 u - 748830 v) >> 20 for every pair: the
//   two roundings of (y - u x 0.34414) - v x 0.71414 move no result across an integer
//   except one pair's, whose G this form also has.
// The constants of G are split at 2^15 so that each part is a 16-bit multiplier.
constexpr int16_t kRedStep = 22970;
constexpr int16_t kBlueStep = 29032;
constexpr int32_t kGreenBias = 12;
constexpr int kGreenShift = 20;
constexpr int16_t kGreenUHigh = -11, kGreenULow = -409;     // -360857 = -11 x 2^15 - 409
constexpr int16_t kGreenVHigh = -22, kGreenVLow = -27934;   // -748830 = -22 x 2^15 - 27934

inline __m128i Pair(int16_t forU, int16_t forV) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(forU)) |
                                             static_cast<uint32_t>(static_cast<uint16_t>(forV)) << 16));
}

// G for four pixels from (u, v) pairs of 16-bit lanes.
inline __m128i GreenOffsets(__m128i uv) {
  const __m128i high = _mm_madd_epi16(uv, Pair(kGreenUHigh, kGreenVHigh));
  const __m128i low = _mm_madd_epi16(uv, Pair(kGreenULow, kGreenVLow));
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(high, 15), low), _mm_set1_epi32(kGreenBias));
  return _mm_srai_epi32(sum, kGreenShift);
}

// Eight pixels (16-bit lanes of samples) to 16-bit results, still unclamped.
inline void EightPixels(__m128i y, __m128i cb, __m128i cr, __m128i& red, __m128i& green, __m128i& blue) {
  const __m128i centre = _mm_set1_epi16(128);
  const __m128i u = _mm_sub_epi16(cb, centre);
  const __m128i v = _mm_sub_epi16(cr, centre);
  red = _mm_add_epi16(y, _mm_mulhi_epi16(_mm_slli_epi16(v, 2), _mm_set1_epi16(kRedStep)));
  blue = _mm_add_epi16(y, _mm_mulhi_epi16(_mm_slli_epi16(u, 2), _mm_set1_epi16(kBlueStep)));
  const __m128i offsets = _mm_packs_epi32(GreenOffsets(_mm_unpacklo_epi16(u, v)), GreenOffsets(_mm_unpackhi_epi16(u, v)));
  green = _mm_add_epi16(y, offsets);
}

// 16 pixels (or the first 8 of them) from the samples, clamped to 0..255 by the
// saturating pack.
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

// Four pixel words (three bytes and a zero) as 12 consecutive bytes: each 64-bit half's
// two pixels joined into 6 bytes and two zeros, stored with 8-byte stores, the second
// overwriting the first one's zeros. Bytes 12 and 13 are written as 0; kFirstPair: only
// the first two pixels, and bytes 6 and 7 as 0.
template <bool kFirstPair = false>
inline void StorePixels(__m128i words, uint8_t* out) {
  const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
  const __m128i mid3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  const __m128i halves = _mm_or_si128(_mm_and_si128(words, low3), _mm_and_si128(_mm_srli_epi64(words, 8), mid3));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), halves);
  if (!kFirstPair) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(halves, 8));
}

// 16 pixels (or the first 6 of 8, and two zero bytes), first, second and third byte of
// each, from `out` on.
template <bool kHalf>
inline void StoreGroup(const Channels& c, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(c.first, c.second);
  const __m128i thirdLo = _mm_unpacklo_epi8(c.third, zero);
  StorePixels(_mm_unpacklo_epi16(lo, thirdLo), out);
  StorePixels<kHalf>(_mm_unpackhi_epi16(lo, thirdLo), out + 12);
  if (kHalf) return;
  const __m128i hi = _mm_unpackhi_epi8(c.first, c.second);
  const __m128i thirdHi = _mm_unpackhi_epi8(c.third, zero);
  StorePixels(_mm_unpacklo_epi16(hi, thirdHi), out + 24);
  StorePixels(_mm_unpackhi_epi16(hi, thirdHi), out + 36);
}

// One group: its mask bits, then the pixels (inside converted, outside the fill).
template <bool kHalf, bool kBgr>
inline void FinishGroup(const RowInput& in, int x, const Channels& fill, const __m128i* fillPixels, uint8_t* line,
                        uint32_t& inside, uint32_t& outside) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i mask = MaskBytes(in.mask + x);
  const __m128i out = _mm_cmpeq_epi8(mask, zero);
  const int outsideBits = _mm_movemask_epi8(out);
  outside = static_cast<uint32_t>(outsideBits);
  inside = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(mask, zero)));
  const int groupBits = kHalf ? 0xFF : 0xFFFF;
  Channels c = fill;
  if ((outsideBits & groupBits) != groupBits) {  // not all outside: convert
    c = ConvertGroup<kHalf, kBgr>(in.sample[0] + x, in.sample[1] + x, in.sample[2] + x);
    if (outsideBits != 0) {
      c.first = _mm_or_si128(_mm_andnot_si128(out, c.first), _mm_and_si128(out, fill.first));
      c.second = _mm_or_si128(_mm_andnot_si128(out, c.second), _mm_and_si128(out, fill.second));
      c.third = _mm_or_si128(_mm_andnot_si128(out, c.third), _mm_and_si128(out, fill.third));
    }
  } else if (!kHalf) {  // 16 background pixels: the 48 bytes as they are
    __m128i* to = reinterpret_cast<__m128i*>(line + 3 * x);
    _mm_storeu_si128(to, fillPixels[0]);
    _mm_storeu_si128(to + 1, fillPixels[1]);
    _mm_storeu_si128(to + 2, fillPixels[2]);
    return;
  }
  StoreGroup<kHalf>(c, line + 3 * x);
}

// One picture row into the kLineBytes at `line`, then kRowSlack zeros; its mask bits
// into `bits`. Six groups of 16 and one of 8 cover the 102 columns.
template <bool kBgr>
void ConvertRowIn(const RowInput& in, uint32_t fill, const FillPixels& pixels, uint8_t* line, MaskBits& bits, int row) {
  constexpr int kGroups = 6;
  const Channels fillBytes{_mm_set1_epi8(static_cast<char>(fill & 0xFF)),
                           _mm_set1_epi8(static_cast<char>((fill >> 8) & 0xFF)),
                           _mm_set1_epi8(static_cast<char>((fill >> 16) & 0xFF))};
  __m128i fillPixels[3];
  std::memcpy(fillPixels, pixels.bytes, sizeof(fillPixels));
  uint32_t inside[kGroups + 1], outside[kGroups + 1];
  for (int g = 0; g < kGroups; ++g) {
    FinishGroup<false, kBgr>(in, 16 * g, fillBytes, fillPixels, line, inside[g], outside[g]);
  }
  FinishGroup<true, kBgr>(in, 16 * kGroups, fillBytes, fillPixels, line, inside[kGroups], outside[kGroups]);
  auto word = [](const uint32_t* m) {
    return uint64_t{m[0]} | uint64_t{m[1]} << 16 | uint64_t{m[2]} << 32 | uint64_t{m[3]} << 48;
  };
  const uint64_t insideWords[2] = {word(inside), uint64_t{inside[4]} | uint64_t{inside[5]} << 16 | uint64_t{inside[6]} << 32};
  const uint64_t outsideWords[2] = {word(outside),
                                    uint64_t{outside[4]} | uint64_t{outside[5]} << 16 | uint64_t{outside[6]} << 32};
  SetRowBits(bits, row, insideWords, outsideWords);
}

void ConvertRow(const RowInput& in, uint32_t fill, const FillPixels& pixels, bool bgr, uint8_t* line, MaskBits& bits,
                int row) {
  if (bgr) {
    ConvertRowIn<true>(in, fill, pixels, line, bits, row);
  } else {
    ConvertRowIn<false>(in, fill, pixels, line, bits, row);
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

void ConvertRow(const RowInput& in, uint32_t fill, const FillPixels&, bool bgr, uint8_t* out, MaskBits& bits,
                int row) {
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
  std::memset(out + kLineBytes, 0, kRowSlack);
  MaskRowBits(in.mask, bits, row);
}

#endif

#if KRDX_PHOTO_SSE2

// Bytes p[0..7] and p[0..3] as 16-bit lanes.
inline __m128i Widen8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i Widen4(const uint8_t* p) {
  uint32_t bytes;
  std::memcpy(&bytes, p, sizeof(bytes));
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), _mm_setzero_si128());
}

// Lanes 0..2: the channel sums of the three pixels of a row around `centre` (bytes
// -3..4 and 2..5: low + (low >> 3 lanes) + (high >> 1 lane)).
inline __m128i RowSum(const uint8_t* centre) {
  const __m128i low = Widen8(centre - 3);
  const __m128i high = Widen4(centre + 2);
  return _mm_add_epi16(_mm_add_epi16(low, _mm_srli_si128(low, 6)), _mm_srli_si128(high, 2));
}

// The in-place mean of one pixel's 3 x 3 neighbourhood, channel by channel; lanes 0..2
// of the result are the new channels. The left neighbour comes from `left` when it was
// smoothed just before (its bytes are then not read back: loads over bytes just stored
// wait for the stores), else from the row. Reads bytes -3..+7 of the pixel's row, which
// lie in the row or its padding, or in the next row: the pixel is in columns 1..100.
inline __m128i Smooth(uint8_t* centre, std::ptrdiff_t stride, bool joined, __m128i left) {
  if (!joined) left = Widen4(centre - 3);
  const __m128i here = Widen8(centre);  // the pixel, then its right neighbour
  const __m128i middle = _mm_add_epi16(left, _mm_add_epi16(here, _mm_srli_si128(here, 6)));
  const __m128i sums = _mm_add_epi16(_mm_add_epi16(RowSum(centre - stride), RowSum(centre + stride)), middle);
  // x / 9 is (x * 7282) >> 16 for every sum up to 9 x 255.
  const __m128i means = _mm_mulhi_epu16(sums, _mm_set1_epi16(7282));
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(means, _mm_setzero_si128())));
  const uint16_t firstTwo = static_cast<uint16_t>(bytes);
  std::memcpy(centre, &firstTwo, sizeof(firstTwo));
  centre[2] = static_cast<uint8_t>(bytes >> 16);
  return means;
}

#else

inline void Smooth(uint8_t* centre, std::ptrdiff_t stride) {
  const uint8_t* above = centre - stride;
  const uint8_t* below = centre + stride;
  for (int k = 0; k < 3; ++k) {
    const int sum = above[k - 3] + above[k] + above[k + 3] + centre[k - 3] + centre[k] + centre[k + 3] +
                    below[k - 3] + below[k] + below[k + 3];
    centre[k] = static_cast<uint8_t>(sum / 9);
  }
}

#endif

// "A pixel of the shape within one column": inside[c - 1] | inside[c] | inside[c + 1].
inline void Spread(const uint64_t in[2], uint64_t out[2]) {
  out[0] = in[0] | in[0] << 1 | in[0] >> 1 | in[1] << 63;
  out[1] = in[1] | in[1] << 1 | in[1] >> 1 | in[0] >> 63;
}

// The border smoothing of picture row `row` (1..124) at `line`, the rows above and below
// at -stride and +stride, from the left: an outside pixel with a pixel of the shape in
// its 3 x 3 neighbourhood becomes the mean of it. The mean is the same for every channel
// order.
void SmoothRow(uint8_t* line, std::ptrdiff_t stride, const MaskBits& bits, int row) {
  uint64_t above[2], here[2], below[2];
  Spread(bits.inside[row - 1], above);
  Spread(bits.inside[row], here);
  Spread(bits.inside[row + 1], below);
#if KRDX_PHOTO_SSE2
  __m128i last = _mm_setzero_si128();
  int lastCol = -2;
#endif
  // Both words in one loop, the lower first, chosen without branches: a loop per word
  // would end twice per row on a branch that the varying counts mispredict.
  uint64_t low = (above[0] | here[0] | below[0]) & bits.outside[row][0];
  uint64_t high = (above[1] | here[1] | below[1]) & bits.outside[row][1];
  while ((low | high) != 0) {
    const bool inLow = low != 0;
    const uint64_t word = inLow ? low : high;
    const int col = (inLow ? 0 : 64) + LowestSetBit(word);
    const uint64_t rest = word & (word - 1);
    high = inLow ? high : rest;
    low = inLow ? rest : 0;
#if KRDX_PHOTO_SSE2
    last = Smooth(line + 3 * col, stride, col == lastCol + 1, last);
    lastCol = col;
#else
    Smooth(line + 3 * col, stride);
#endif
  }
}

// The smoothing of rows 1..124 (picture row i at top + i * stride), from the top.
void SmoothRows(uint8_t* top, std::ptrdiff_t stride, const MaskBits& bits) {
  for (int row = 1; row < kHeight - 1; ++row) SmoothRow(top + row * stride, stride, bits, row);
}

// Conversion and background of the whole picture into rows of 3-byte pixels, picture row
// i at top + i * stride, each row followed by `padding` zero bytes (padding 0 or at least
// kRowSlack), and the smoothing in the same pass, so that the rows it reads are still in
// the cache. Rows go from the top: a row's slack runs into its padding or into the next
// row, written afterwards; the last row without padding goes through a line of its own.
// A row is smoothed kSmoothLag rows after its conversion (after the row below it, and
// late enough that its loads find the converted bytes out of the store queue).
constexpr int kSmoothLag = 2;
void FinishRows(const DecodeContext& ctx, bool bgr, uint8_t* top, std::ptrdiff_t stride, int padding) {
  const uint32_t fill = FillWord(ctx, bgr);
  const FillPixels pixels(fill);
  RowReader reader(ctx);
  MaskBits bits;
  for (int row = 0; row < kHeight; ++row) {
    uint8_t* line = top + row * stride;
    if (row == kHeight - 1 && padding < kRowSlack) {
      uint8_t own[kLineBytes + kRowSlack];
      ConvertRow(reader.Row(row), fill, pixels, bgr, own, bits, row);
      std::memcpy(line, own, kLineBytes);
    } else {
      ConvertRow(reader.Row(row), fill, pixels, bgr, line, bits, row);
      if (padding > kRowSlack) std::memset(line + kLineBytes + kRowSlack, 0, static_cast<std::size_t>(padding - kRowSlack));
    }
    if (row > kSmoothLag) SmoothRow(line - kSmoothLag * stride, stride, bits, row - kSmoothLag);
  }
  for (int row = kHeight - kSmoothLag; row < kHeight - 1; ++row) SmoothRow(top + row * stride, stride, bits, row);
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
  FinishRows(ctx, false, rgb.data(), kLineBytes, 0);
  return rgb;
}

void FinishBmp(const DecodeContext& ctx, uint8_t* bmp) {
  WriteBmpHeader(bmp);
  // The file's rows run from the bottom of the picture up.
  uint8_t* top = bmp + kBmpHeaderSize + (kHeight - 1) * kBmpRowStride;
  const std::ptrdiff_t stride = -static_cast<std::ptrdiff_t>(kBmpRowStride);
  FinishRows(ctx, true, top, stride, static_cast<int>(kBmpRowStride) - kLineBytes);
}

}  // namespace wlt
}  // namespace krdx
