#include "photo/InversePlan.h"

#include <algorithm>
#include <cstring>

#include "photo/DecodeContext.h"
#include "photo/InverseWavelet.h"
#include "photo/Simd.h"

namespace krdx {
namespace wlt {

namespace {
// The code of a position from whether it and its neighbours one and two away (before:
// up, up2; after: down, down2) are inside.
inline uint8_t CodeOf(bool in, bool up, bool down, bool up2, bool down2, bool odd) {
  if (!in) return 0;
  if (!up && !down) {  // a run of length one
    return static_cast<uint8_t>(InversePlan::kInside | InversePlan::kScale |
                                (odd ? InversePlan::kFromLow : 0));
  }
  const bool pair = (up && !down && !up2) || (down && !up && !down2);
  return static_cast<uint8_t>(InversePlan::kInside | InversePlan::kLift |
                              (pair ? 0 : InversePlan::kScale) | (up ? InversePlan::kUp : 0) |
                              (down ? InversePlan::kDown : 0));
}

// Gaps between spans shorter than this are closed (their lanes become exceptions): a
// span costs a loop set-up, an exception a few operations.
constexpr int kShortestGap = 8;

}  // namespace

namespace {

// What the plan of a level is made from: whether each position of its active region is 1
// (bytes of all ones, else 0) in the working mask after the column direction of the
// inverse (columns, plane row by plane row) and after its row direction (rows, each row's
// even positions and then its odd ones). Rows and columns both have `cols` bytes a row.
struct LevelOnes {
  const uint8_t* columns;
  const uint8_t* rows;
};

// Reserves the plan's lists for `levels` levels of a plane of planeRows x planeCols.
void StartPlan(InversePlan& plan, int planeRows, int planeCols, int levels) {
  plan.levels.resize(static_cast<std::size_t>(levels) + 1);
  std::size_t total = 0;
  std::size_t lines = 1;
  std::size_t spans = 0;
  for (int level = levels; level >= 1; --level) {
    InversePlan::Level& out = plan.levels[level];
    out.rows = planeRows >> (level - 1);
    out.cols = planeCols >> (level - 1);
    total += 2 * static_cast<std::size_t>(out.rows) * out.cols;
    lines += 3 * static_cast<std::size_t>(out.rows);
    spans += 3 * (static_cast<std::size_t>(out.rows) + out.rows / 2);
  }
  plan.exceptions.reserve(total / 4);
  plan.lineStarts.reserve(lines);
  plan.outsideStarts.reserve(lines);
  plan.spans.reserve(spans);
  plan.spanStarts.reserve(lines);
}

// A line's lanes as bits, lane i at bit i % 64 of word i / 64 (at most kMaxPadded lanes).
struct LaneBits {
  uint64_t w[2];
};

// The lanes whose ones byte (0 or all ones) is set. The 16 bytes before `ones` must be
// readable (the ones buffers start after kOnesSlack bytes of 0).
inline LaneBits BitsOf(const uint8_t* ones, int n) {
  LaneBits b{{0, 0}};
  int i = 0;
#if KRDX_PHOTO_SSE2
  for (; i + 16 <= n; i += 16) {  // i % 64 is at most 48: a group stays in one word
    const auto m = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + i))));
    b.w[i >> 6] |= uint64_t{m} << (i & 63);
  }
  if (i < n) {  // the last lanes from the group that ends with them
    const auto m = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + n - 16))));
    b.w[i >> 6] |= uint64_t{m >> (16 - (n - i))} << (i & 63);
    i = n;
  }
#endif
  for (; i < n; ++i) b.w[i >> 6] |= uint64_t{static_cast<uint8_t>(ones[i] >> 7)} << (i & 63);
  return b;
}

inline bool BitAt(const LaneBits& b, int i) { return ((b.w[i >> 6] >> (i & 63)) & 1) != 0; }

// Bit i of a word, 0 outside 0..63.
inline bool BitAt(uint64_t w, int i) { return i >= 0 && i < 64 && ((w >> i) & 1) != 0; }

inline int LowestBit(uint64_t w) {
#if defined(__GNUC__)
  return __builtin_ctzll(w);
#else
  int i = 0;
  while ((w & 1) == 0) {
    w >>= 1;
    ++i;
  }
  return i;
#endif
}

// The first lane at or after `from` whose bit is `value` (2 x 64 if none).
inline int NextLane(const LaneBits& b, int from, bool value) {
  for (int word = from >> 6; word < 2; ++word) {
    uint64_t x = value ? b.w[word] : ~b.w[word];
    if (word == from >> 6) x &= ~uint64_t{0} << (from & 63);
    if (x != 0) return word * 64 + LowestBit(x);
  }
  return 128;
}

inline void SetLanes(LaneBits& b, int first, int end) {
  for (int word = 0; word < 2; ++word) {
    const int low = std::max(first - word * 64, 0);
    const int high = std::min(end - word * 64, 64);
    if (low >= high) continue;
    const uint64_t upTo = high == 64 ? ~uint64_t{0} : (uint64_t{1} << high) - 1;
    b.w[word] |= upTo & (~uint64_t{0} << low);
  }
}

// Appends the spans of the lanes set in u (gaps shorter than kShortestGap closed) and
// returns the lanes they cover.
LaneBits AppendSpanBits(const LaneBits& u, std::vector<InversePlan::Span>& out) {
  const std::size_t firstOfLine = out.size();
  LaneBits covered{{0, 0}};
  for (int start = NextLane(u, 0, true); start < 128;) {
    const int end = NextLane(u, start, false);
    if (out.size() > firstOfLine && start - out.back().end < kShortestGap) {
      out.back().end = static_cast<uint8_t>(end);
    } else {
      out.push_back(InversePlan::Span{static_cast<uint8_t>(start), static_cast<uint8_t>(end)});
    }
    start = end < 128 ? NextLane(u, end, true) : 128;
  }
  for (std::size_t i = firstOfLine; i < out.size(); ++i) SetLanes(covered, out[i].first, out[i].end);
  return covered;
}

// The lanes set in `lanes`, in ascending order, as exceptions (their code non-zero) or
// outside lanes (code 0).
template <typename CodeAt>
void CollectExceptionBits(const LaneBits& lanes, CodeAt codeAt,
                          std::vector<InversePlan::Exception>& out,
                          std::vector<uint8_t>& outsideLanes) {
  for (int word = 0; word < 2; ++word) {
    for (uint64_t x = lanes.w[word]; x != 0; x &= x - 1) {
      const int lane = word * 64 + LowestBit(x);
      const uint8_t code = codeAt(lane);
      if (code == 0) {
        outsideLanes.push_back(static_cast<uint8_t>(lane));
      } else {
        out.push_back(InversePlan::Exception{static_cast<uint8_t>(lane), code});
      }
    }
  }
}

// Appends one level's spans and exceptions; levels are planned from the coarsest down.
void PlanLevel(InversePlan& plan, int level, const LevelOnes& ones) {
  InversePlan::Level& out = plan.levels[level];
  const int rows = out.rows;
  const int cols = out.cols;
  auto startSpans = [&] { plan.spanStarts.push_back(static_cast<uint32_t>(plan.spans.size())); };
  auto startLine = [&] {
    plan.lineStarts.push_back(static_cast<uint32_t>(plan.exceptions.size()));
    plan.outsideStarts.push_back(static_cast<uint32_t>(plan.outside.size()));
  };
  // Columns: row r's lanes at bits[r + 2], two rows of none on either side.
  LaneBits bits[kMaxPadded + 4];
  bits[0] = bits[1] = bits[rows + 2] = bits[rows + 3] = LaneBits{{0, 0}};
  for (int r = 0; r < rows; ++r) bits[r + 2] = BitsOf(ones.columns + static_cast<std::size_t>(r) * cols, cols);
  LaneBits covered[kMaxPadded / 2];
  const int halfRows = rows / 2;
  out.columnSpans = plan.spanStarts.size();
  for (int k = 0; k < halfRows; ++k) {
    startSpans();
    const LaneBits& a = bits[2 * k + 2];
    const LaneBits& b = bits[2 * k + 3];
    covered[k] = AppendSpanBits(LaneBits{{a.w[0] | b.w[0], a.w[1] | b.w[1]}}, plan.spans);
  }
  out.columnLines = plan.lineStarts.size();
  for (int r = 0; r < rows; ++r) {
    startLine();
    const LaneBits& m = bits[r + 2];
    const LaneBits& up = bits[r + 1];
    const LaneBits& down = bits[r + 3];
    const LaneBits& up2 = bits[r];
    const LaneBits& down2 = bits[r + 4];
    const LaneBits& span = covered[r / 2];
    const LaneBits lanes{{span.w[0] & ~(m.w[0] & up.w[0] & down.w[0]),
                          span.w[1] & ~(m.w[1] & up.w[1] & down.w[1])}};
    CollectExceptionBits(
        lanes,
        [&](int c) {
          return CodeOf(BitAt(m, c), BitAt(up, c), BitAt(down, c), BitAt(up2, c), BitAt(down2, c), r % 2 == 1);
        },
        plan.exceptions, plan.outside);
  }
  // Rows: the halves' lanes, even positions then odd ones.
  const int half = cols / 2;
  out.rowSpans = plan.spanStarts.size();
  out.rowLines = plan.lineStarts.size();
  for (int r = 0; r < rows; ++r) {
    const uint8_t* line = ones.rows + static_cast<std::size_t>(r) * cols;
    const uint64_t e = BitsOf(line, half).w[0];
    const uint64_t o = BitsOf(line + half, half).w[0];
    startSpans();
    const LaneBits span = AppendSpanBits(LaneBits{{e | o, 0}}, plan.spans);
    startLine();
    CollectExceptionBits(
        LaneBits{{span.w[0] & ~(e & (o << 1) & o), 0}},
        [&](int k) {
          return CodeOf(BitAt(e, k), BitAt(o, k - 1), BitAt(o, k), BitAt(e, k - 1), BitAt(e, k + 1), false);
        },
        plan.exceptions, plan.outside);
    startLine();
    CollectExceptionBits(
        LaneBits{{span.w[0] & ~(o & e & (e >> 1)), 0}},
        [&](int k) {
          return CodeOf(BitAt(o, k), BitAt(e, k), BitAt(e, k + 1), BitAt(o, k - 1), BitAt(o, k + 1), true);
        },
        plan.exceptions, plan.outside);
  }
}

void FinishPlan(InversePlan& plan) {
  plan.spanStarts.push_back(static_cast<uint32_t>(plan.spans.size()));
  plan.lineStarts.push_back(static_cast<uint32_t>(plan.exceptions.size()));
  plan.outsideStarts.push_back(static_cast<uint32_t>(plan.outside.size()));
}

// Bytes of all ones where v is 1 (or 0), else 0.
inline uint8_t OnesOf(uint8_t v) { return v == 1 ? 0xFF : 0; }
inline uint8_t ZeroOf(uint8_t v) { return v == 0 ? 0xFF : 0; }

// The byte room of every level's two sets of ones: the level-l regions shrink by four.
constexpr std::size_t kOnesRoom = 2 * (kMaxPadded * kMaxPadded * 4 / 3 + kMaxPadded);
// Bytes before the first ones buffer that BitsOf may read.
constexpr std::size_t kOnesSlack = 16;
// More levels than a plane of kMaxPadded has halvings take the general way.
constexpr int kMostPlannedLevels = 8;

}  // namespace

InversePlan PlanInverse(const Plane<int32_t>& decomposed, int levels) {
  InversePlan plan;
  const int planeRows = decomposed.Rows();
  const int planeCols = decomposed.Cols();
  StartPlan(plan, planeRows, planeCols, levels);

  // The working mask (InverseLevel's W) in bytes: only the values 1 and the two markers
  // matter, every other value behaves as 0.
  uint8_t w[kMaxPadded * kMaxPadded];
  for (int r = 0; r < planeRows; ++r) {
    const int32_t* __restrict from = decomposed.Row(r);
    uint8_t* __restrict to = w + static_cast<std::size_t>(r) * planeCols;
    for (int c = 0; c < planeCols; ++c) {
      const int32_t v = from[c];
      // Values outside 0..255 would alias as bytes; like every value but 1 and the
      // markers, they behave as 0.
      to[c] = static_cast<uint8_t>(v & -static_cast<int32_t>((v >> 8) == 0));
    }
  }
  auto wRow = [&](int r) { return w + static_cast<std::size_t>(r) * planeCols; };
  uint8_t saved[kMaxPadded * kMaxPadded];
  uint8_t room[kOnesSlack + kOnesRoom];
  std::memset(room, 0, kOnesSlack);
  uint8_t* free = room + kOnesSlack;
  for (int level = levels; level >= 1; --level) {
    const int rows = plan.levels[level].rows;
    const int cols = plan.levels[level].cols;
    uint8_t* columnOnes = free;
    uint8_t* rowOnes = columnOnes + static_cast<std::size_t>(rows) * cols;
    free = rowOnes + static_cast<std::size_t>(rows) * cols;
    // Columns: RebuildLineMask on every column, row by row.
    for (int r = 0; r < rows; ++r) std::copy(wRow(r), wRow(r) + cols, saved + r * cols);
    const int halfRows = rows / 2;
    for (int k = 0; k < halfRows; ++k) {
      const uint8_t* __restrict lo = saved + k * cols;
      const uint8_t* __restrict hi = saved + (halfRows + k) * cols;
      uint8_t* __restrict even = wRow(2 * k);
      uint8_t* __restrict odd = wRow(2 * k + 1);
      uint8_t* __restrict evenOnes = columnOnes + 2 * k * cols;
      uint8_t* __restrict oddOnes = evenOnes + cols;
      for (int c = 0; c < cols; ++c) {
        const uint8_t moved = static_cast<uint8_t>(-static_cast<int>(hi[c] == kColumnMarker));
        const uint8_t e = lo[c] & ~moved;
        const uint8_t o = (hi[c] & ~moved) | (1 & moved);
        even[c] = e;
        odd[c] = o;
        evenOnes[c] = OnesOf(e);
        oddOnes[c] = OnesOf(o);
      }
    }
    // Rows: the same on every row.
    const int half = cols / 2;
    uint8_t even[kMaxPadded / 2];
    uint8_t odd[kMaxPadded / 2];
    for (int r = 0; r < rows; ++r) {
      uint8_t* __restrict line = wRow(r);
      uint8_t* __restrict lineOnes = rowOnes + static_cast<std::size_t>(r) * cols;
      for (int k = 0; k < half; ++k) {
        const uint8_t h = line[half + k];
        const uint8_t moved = static_cast<uint8_t>(-static_cast<int>(h == kRowMarker));
        even[k] = line[k] & ~moved;
        odd[k] = (h & ~moved) | (1 & moved);
      }
      for (int k = 0; k < half; ++k) {
        line[2 * k] = even[k];
        line[2 * k + 1] = odd[k];
        lineOnes[k] = OnesOf(even[k]);
        lineOnes[half + k] = OnesOf(odd[k]);
      }
    }
    PlanLevel(plan, level, LevelOnes{columnOnes, rowOnes});
  }
  FinishPlan(plan);
  return plan;
}

InversePlan DecomposeMaskPlanned(const Plane<int32_t>& mask, int levels,
                                 Plane<int32_t>& decomposed) {
  const int planeRows = mask.Rows();
  const int planeCols = mask.Cols();
  if (decomposed.Rows() != planeRows || decomposed.Cols() != planeCols) {
    decomposed.Allocate(planeRows, planeCols);
  }
  // The mask's values as bytes; only a mask of 0 and 1 is its own inside mask.
  uint8_t p[kMaxPadded * kMaxPadded];
  uint32_t others = 0;
  if (planeRows <= kMaxPadded && planeCols <= kMaxPadded) {
    for (int r = 0; r < planeRows; ++r) {
      const int32_t* __restrict from = mask.Row(r);
      uint8_t* __restrict to = p + static_cast<std::size_t>(r) * planeCols;
      int c = 0;
#if KRDX_PHOTO_SSE2
      // Saturating packs keep 0 and 1 as they are; other values are seen by `others`.
      __m128i any = _mm_setzero_si128();
      for (; c + 16 <= planeCols; c += 16) {
        auto load = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + c + i)); };
        const __m128i a = load(0), b = load(4), d = load(8), e = load(12);
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + c),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(d, e)));
      }
      alignas(16) uint32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), any);
      others |= (lanes[0] | lanes[1] | lanes[2] | lanes[3]) & ~uint32_t{1};
#endif
      for (; c < planeCols; ++c) {
        others |= static_cast<uint32_t>(from[c]) & ~uint32_t{1};
        to[c] = static_cast<uint8_t>(from[c]);
      }
    }
  }
  if (others != 0 || levels > kMostPlannedLevels || planeRows > kMaxPadded ||
      planeCols > kMaxPadded) {
    Plane<int32_t> inside;
    DecomposeShape(mask, levels, inside);
    decomposed = mask;
    DecomposeMask(decomposed, levels);
    return PlanInverse(inside, levels);
  }
  InversePlan plan;
  StartPlan(plan, planeRows, planeCols, levels);
  auto pRow = [&](int r) { return p + static_cast<std::size_t>(r) * planeCols; };
  // SplitLevel in bytes, level after level; the working mask of the inverse goes through
  // the same states in reverse, so its ones are taken on the way.
  uint8_t room[kOnesSlack + kOnesRoom];
  std::memset(room, 0, kOnesSlack);
  LevelOnes ones[kMostPlannedLevels + 1] = {};
  uint8_t* free = room + kOnesSlack;
  for (int level = 1; level <= levels; ++level) {
    const int rows = plan.levels[level].rows;
    const int cols = plan.levels[level].cols;
    uint8_t* columnOnes = free;
    uint8_t* rowOnes = columnOnes + static_cast<std::size_t>(rows) * cols;
    free = rowOnes + static_cast<std::size_t>(rows) * cols;
    ones[level] = LevelOnes{columnOnes, rowOnes};
    const int half = cols / 2;
    uint8_t even[kMaxPadded / 2 + 1];
    uint8_t odd[kMaxPadded / 2];
    uint8_t split[kMaxPadded];
    for (int r = 0; r < rows; ++r) {
      uint8_t* __restrict line = pRow(r);
      uint8_t* __restrict lineOnes = rowOnes + static_cast<std::size_t>(r) * cols;
      uint8_t* __restrict splitOnes = columnOnes + static_cast<std::size_t>(r) * cols;
      for (int k = 0; k < half; ++k) {
        even[k] = line[2 * k];
        odd[k] = line[2 * k + 1];
      }
      even[half] = 0;
      for (int k = 0; k < half; ++k) {
        lineOnes[k] = OnesOf(even[k]);
        lineOnes[half + k] = OnesOf(odd[k]);
      }
      for (int k = 0; k < half; ++k) {
        const uint8_t e = even[k], o = odd[k];
        const uint8_t moved = OnesOf(o) & ZeroOf(e) & ~OnesOf(even[k + 1]);
        split[k] = e | (moved & 1);
        split[half + k] = (o & ~moved) | (moved & static_cast<uint8_t>(kRowMarker));
      }
      for (int c = 0; c < cols; ++c) {
        line[c] = split[c];
        splitOnes[c] = OnesOf(split[c]);
      }
    }
    const int halfRows = rows / 2;
    uint8_t high[kMaxPadded / 2][kMaxPadded];
    static const uint8_t kZeroBytes[kMaxPadded] = {};
    for (int k = 0; k < halfRows; ++k) {
      const uint8_t* e = pRow(2 * k);
      const uint8_t* __restrict o = pRow(2 * k + 1);
      const uint8_t* __restrict en = 2 * k + 2 < rows ? pRow(2 * k + 2) : kZeroBytes;
      uint8_t* low = pRow(k);  // may be e itself (k = 0): read before written
      uint8_t* __restrict hi = high[k];
      for (int c = 0; c < cols; ++c) {
        const uint8_t ev = e[c], ov = o[c];
        const uint8_t moved = OnesOf(ov) & ZeroOf(ev) & ~OnesOf(en[c]);
        hi[c] = (ov & ~moved) | (moved & static_cast<uint8_t>(kColumnMarker));
        low[c] = ev | (moved & 1);
      }
    }
    for (int k = 0; k < halfRows; ++k) std::copy(high[k], high[k] + cols, pRow(halfRows + k));
  }
  for (int r = 0; r < planeRows; ++r) {
    const uint8_t* __restrict from = pRow(r);
    int32_t* __restrict to = decomposed.Row(r);
    int c = 0;
#if KRDX_PHOTO_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= planeCols; c += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + c));
      const __m128i low = _mm_unpacklo_epi8(bytes, zero);
      const __m128i high = _mm_unpackhi_epi8(bytes, zero);
      __m128i* out = reinterpret_cast<__m128i*>(to + c);
      _mm_storeu_si128(out, _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high, zero));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high, zero));
    }
#endif
    for (; c < planeCols; ++c) to[c] = from[c];
  }
  for (int level = levels; level >= 1; --level) PlanLevel(plan, level, ones[level]);
  FinishPlan(plan);
  return plan;
}


void DecomposeShape(const Plane<int32_t>& mask, int levels, Plane<int32_t>& decomposed) {
  decomposed.Allocate(mask.Rows(), mask.Cols());
  for (int r = 0; r < mask.Rows(); ++r) {
    for (int c = 0; c < mask.Cols(); ++c) decomposed(r, c) = mask(r, c) != 0 ? 1 : 0;
  }
  DecomposeMask(decomposed, levels);
}

}  // namespace wlt
}  // namespace krdx
