#include "photo/Wl2Jpeg.h"

#include <algorithm>
#include <cstring>

#include "photo/BitPlaneDecoder.h"
#include "photo/ColourFinish.h"
#include "photo/InverseWavelet.h"
#include "photo/ShapeDecoder.h"
#include "photo/Simd.h"
#include "photo/UnshapedPlan.h"

namespace krdx {

namespace {

bool SignatureMatches(const uint8_t* photo) {
  return photo[0] == wlt::kSignature0 && photo[1] == wlt::kSignature1 &&
         photo[wlt::kSignatureWidthOffset] == wlt::kSignatureWidth &&
         photo[wlt::kSignatureVersionOffset] == wlt::kSignatureVersion;
}

// Which pass codes each coefficient position: the mask, region values kept, decomposed.
// Without a region 2 the mask is its own inside mask, and the inverse's plan comes from
// the same decomposition (planned set); otherwise the plan waits for the inverse.
void BuildPassPlane(wlt::DecodeContext& ctx, wlt::InversePlan& plan, bool& planned) {
  planned = ctx.shapeMode != 2;
  if (ctx.shapeMode == 0 && wlt::TakeUnshapedPlan(ctx.Levels(), ctx.pass, plan)) return;
  if (planned) {
    plan = wlt::DecomposeMaskPlanned(ctx.mask, ctx.Levels(), ctx.pass);
    if (ctx.shapeMode == 0) wlt::KeepUnshapedPlan(ctx.Levels(), ctx.pass, plan);
    return;
  }
  ctx.pass = ctx.mask;
  wlt::DecomposeMask(ctx.pass, ctx.Levels());
}

bool AllZero(const wlt::Plane<int32_t>& plane) {
  const int32_t* v = plane.Data();
  const std::size_t n = static_cast<std::size_t>(plane.Rows()) * plane.Cols();
  for (std::size_t i = 0; i < n; ++i) {
    if (v[i] != 0) return false;
  }
  return true;
}

// Where the picture's samples come from the inverse: bytes of all ones where the mask is
// at least 1, else 0, for the picture's rows and columns.
struct InsideBytes {
  uint8_t rows[wlt::kHeight][wlt::kWidth];
  int height = 0;
  int width = 0;
};

void FindInside(const wlt::DecodeContext& ctx, InsideBytes& inside) {
  inside.height = std::min(ctx.PaddedHeight(), wlt::kHeight);
  inside.width = std::min(ctx.PaddedWidth(), wlt::kWidth);
  for (int r = 0; r < inside.height; ++r) {
    const int32_t* __restrict mask = ctx.mask.Row(r);
    uint8_t* __restrict to = inside.rows[r];
    int c = 0;
#if KRDX_PHOTO_SSE2
    const __m128i zero = _mm_setzero_si128();
    auto group = [&](int at) {
      auto above = [&](int i) {
        return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i)), zero);
      };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                       _mm_packs_epi16(_mm_packs_epi32(above(at), above(at + 4)),
                                       _mm_packs_epi32(above(at + 8), above(at + 12))));
    };
    for (; c + 16 <= inside.width; c += 16) group(c);
    if (c < inside.width && inside.width >= 16) {  // the group that ends with the row
      group(inside.width - 16);
      c = inside.width;
    }
#endif
    for (; c < inside.width; ++c) to[c] = mask[c] >= 1 ? 0xFF : 0;
  }
}

// One row of samples: the inverse's values clamped to 0..255 where inside is set
// (values == nullptr: 0 there); other positions keep what they hold.
void StoreSampleRow(const uint8_t* __restrict inside, const int32_t* __restrict v, int cols,
                    uint8_t* __restrict out) {
  int c = 0;
#if KRDX_PHOTO_SSE2
  // Signed then unsigned saturation is exactly the clamp to 0..255.
  auto group = [&](int at) {
    __m128i values = _mm_setzero_si128();
    if (v != nullptr) {
      const __m128i low = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at + 4)));
      const __m128i high = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at + 8)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at + 12)));
      values = _mm_packus_epi16(low, high);
    }
    const __m128i select = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inside + at));
    __m128i* to = reinterpret_cast<__m128i*>(out + at);
    const __m128i kept = _mm_loadu_si128(to);
    _mm_storeu_si128(to, _mm_or_si128(_mm_and_si128(select, values), _mm_andnot_si128(select, kept)));
  };
  for (; c + 16 <= cols; c += 16) group(c);
  // The last columns by the group that ends with them: storing a position twice stores
  // the same value.
  if (c < cols && cols >= 16) {
    group(cols - 16);
    c = cols;
  }
#endif
  for (; c < cols; ++c) {
    if (inside[c] == 0) continue;
    out[c] = v == nullptr ? 0 : static_cast<uint8_t>(std::min(std::max(v[c], 0), 255));
  }
}

// Samples of the picture inside the shape: the inverse's values clamped to 0..255.
void StoreSamples(const InsideBytes& inside, const wlt::Plane<int32_t>* values,
                  wlt::ComponentRecord& component) {
  for (int r = 0; r < inside.height; ++r) {
    StoreSampleRow(inside.rows[r], values == nullptr ? nullptr : values->Row(r), inside.width,
                   component.samples.Row(r));
  }
}

// The samples of the three components at positions [from, to) of a row, from their
// interleaved values clamped to 0..255.
void StoreSamplesTogether(const int32_t* __restrict quads, int from, int to,
                          uint8_t* __restrict const out[wlt::kComponents]) {
  int c = from;
#if KRDX_PHOTO_SSE2
  auto group = [&](int at) {
    // Four positions' clamped values as bytes (component by component within a position),
    // then four rounds of byte interleaving take 16 positions apart into components.
    __m128i x[4];
    for (int g = 0; g < 4; ++g) {
      auto load = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(quads + 4 * (at + 4 * g + i))); };
      x[g] = _mm_packus_epi16(_mm_packs_epi32(load(0), load(1)), _mm_packs_epi32(load(2), load(3)));
    }
    for (int round = 0; round < 4; ++round) {
      const __m128i y0 = _mm_unpacklo_epi8(x[0], x[2]);
      const __m128i y1 = _mm_unpackhi_epi8(x[0], x[2]);
      const __m128i y2 = _mm_unpacklo_epi8(x[1], x[3]);
      const __m128i y3 = _mm_unpackhi_epi8(x[1], x[3]);
      x[0] = y0;
      x[1] = y1;
      x[2] = y2;
      x[3] = y3;
    }
    for (int j = 0; j < wlt::kComponents; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + at), x[j]);
  };
  if (to - from >= 16) {
    for (; c + 16 <= to; c += 16) group(c);
    if (c < to) group(to - 16);  // the group that ends with the positions: stored twice, the same
    return;
  }
#endif
  for (; c < to; ++c) {
    for (int j = 0; j < wlt::kComponents; ++j) {
      out[j][c] = static_cast<uint8_t>(std::min(std::max(quads[4 * c + j], 0), 255));
    }
  }
}

// The samples of the three components, stored from the inverse's rows as they are done
// (still in the nearest cache). At the last level the runs are exactly the positions where
// the mask is at least 1, and the spans are made of runs and of positions outside every
// run, which hold 0 as the samples there: storing the spans' positions stores the samples
// inside the shape and leaves the others 0. Rows and columns beyond the picture have no
// runs.
class SampleRows : public wlt::QuadRowSink {
 public:
  explicit SampleRows(wlt::DecodeContext& ctx)
      : ctx_(ctx), height_(std::min(ctx.PaddedHeight(), wlt::kHeight)), width_(std::min(ctx.PaddedWidth(), wlt::kWidth)) {}
  void Row(int r, const int32_t* quads, const wlt::InversePlan::Span* spans, int count) override {
    if (r >= height_) return;
    uint8_t* const out[wlt::kComponents] = {ctx_.components[0].samples.Row(r), ctx_.components[1].samples.Row(r),
                                            ctx_.components[2].samples.Row(r)};
    for (int i = 0; i < count; ++i) {
      StoreSamplesTogether(quads, 2 * spans[i].first, std::min(2 * spans[i].end, width_), out);
    }
  }

 private:
  wlt::DecodeContext& ctx_;
  const int height_;
  const int width_;
};

// The inverse needs the decomposition of the mask with every inside value 1: without a
// region 2 that is the pass plane itself, used as it is.
const wlt::Plane<int32_t>& DecomposedShape(const wlt::DecodeContext& ctx,
                                           wlt::Plane<int32_t>& decomposed) {
  if (ctx.shapeMode != 2) return ctx.pass;
  wlt::DecomposeShape(ctx.mask, ctx.Levels(), decomposed);
  return decomposed;
}

// The three components' inverse and their samples.
void ReconstructComponents(wlt::DecodeContext& ctx, wlt::InversePlan& plan, bool planned) {
  wlt::Plane<int32_t> decomposed;
  const wlt::Plane<int32_t>& shape = DecomposedShape(ctx, decomposed);
  if (!planned) plan = wlt::PlanInverse(shape, ctx.Levels());
  static_assert(wlt::kComponents == 3, "the components are transformed together in three lanes");
  // All three at once where the values stay small (always, but for damaged photos): every
  // step of the plan is then taken once for the three.
  {
    const wlt::Plane<int32_t>* all[wlt::kComponents] = {&ctx.components[0].coefficients, &ctx.components[1].coefficients,
                                                        &ctx.components[2].coefficients};
    wlt::QuadWork work;
    work.Reset(ctx.PaddedHeight(), ctx.PaddedWidth(), &ctx.arena);
    SampleRows rows(ctx);
    if (wlt::InverseTransformThree(all, plan, work, rows, false)) return;
  }
  // Else one by one, storing again every sample stored so far. The inverse of all-zero
  // coefficients is zero everywhere.
  InsideBytes inside;
  FindInside(ctx, inside);
  for (int c = 0; c < wlt::kComponents; ++c) {
    wlt::ComponentRecord& component = ctx.components[c];
    if (AllZero(component.coefficients)) {
      StoreSamples(inside, nullptr, component);
      continue;
    }
    // Nothing reads the coefficients afterwards: the inverse takes their place.
    wlt::InverseTransformPlanned(component.coefficients, shape, plan);
    StoreSamples(inside, &component.coefficients, component);
  }
}

}  // namespace

CWl2Jpeg::CWl2Jpeg() {
  std::memcpy(probabilityTable_, wlt::kQmStates, sizeof(probabilityTable_));
}

CWl2Jpeg::~CWl2Jpeg() = default;

void CWl2Jpeg::BuildStream() {
  const uint8_t header[wlt::kStreamHeaderSize] = {wlt::kSignature0, wlt::kSignature1,
                                                  wlt::kWidth, 0, wlt::kHeight, 0};
  std::memcpy(stream_, header, sizeof(header));
  for (std::size_t i = 0; i < wlt::kPayloadSize; ++i) {
    stream_[wlt::kStreamHeaderSize + i] =
        static_cast<uint8_t>(photo_[wlt::kPayloadOffset + i] ^ wlt::kPayloadMask);
  }
}

bool CWl2Jpeg::Decode(const uint8_t* wlt, uint8_t* bmp) {
  if (wlt == nullptr || bmp == nullptr) return false;
  std::memcpy(photo_, wlt, sizeof(photo_));
  if (!SignatureMatches(photo_)) return false;
  BuildStream();

  wlt::DecodeContext ctx;
  wlt::SetUpContext(ctx, stream_, probabilityTable_, components_);
  wlt::DecodeShape(ctx);
  wlt::InversePlan plan;
  bool planned = false;
  BuildPassPlane(ctx, plan, planned);
  wlt::DecodeCoefficients(ctx);  // clears each significance plane as its pass starts
  ReconstructComponents(ctx, plan, planned);
  wlt::FinishBmp(ctx, bmp);
  for (wlt::ComponentRecord& component : components_) component = wlt::ComponentRecord();
  return true;
}

}  // namespace krdx
