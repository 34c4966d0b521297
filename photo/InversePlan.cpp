#include "photo/InversePlan.h"

#include <algorithm>
#include <cstring>

#include "photo/DecodeContext.h"
#include "photo/InverseWavelet.h"
#include "photo/LowestSetBit.h"
#include "photo/Simd.h"

namespace krdx {
namespace wlt {

namespace {

// The code of a position from whether it and its neighbours one and two away (before:
// up, up2; after: down, down2) are inside.
constexpr uint8_t CodeOf(bool in, bool up, bool down, bool up2, bool down2, bool odd) {
  return !in ? uint8_t{0}
         : (!up && !down)  // a run of length one
             ? static_cast<uint8_t>(InversePlan::kInside | InversePlan::kScale |
                                    (odd ? InversePlan::kFromLow : 0))
             : static_cast<uint8_t>(
                   InversePlan::kInside | InversePlan::kLift |
                   (((up && !down && !up2) || (down && !up && !down2)) ? 0 : InversePlan::kScale) |
                   (up ? InversePlan::kUp : 0) | (down ? InversePlan::kDown : 0));
}

// The codes of inside positions, indexed by up | down << 1 | up2 << 2 | down2 << 3 |
// odd << 4.
struct InsideCodes {
  uint8_t code[32];
};
constexpr InsideCodes MakeInsideCodes() {
  InsideCodes t{};
  for (int i = 0; i < 32; ++i) {
    t.code[i] = CodeOf(true, (i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 8) != 0, (i & 16) != 0);
  }
  return t;
}
constexpr InsideCodes kInsideCodes = MakeInsideCodes();

// The same indexed by up | down << 1 | up2 << 2 | down2 << 4 | odd << 5 (bit 3 is not
// looked at): for the halves of a row, whose neighbours come from two words, each with
// the ones of a pair or of a triple of adjacent positions.
struct PairCodes {
  uint8_t code[64];
};
constexpr PairCodes MakePairCodes() {
  PairCodes t{};
  for (int i = 0; i < 64; ++i) {
    t.code[i] = CodeOf(true, (i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 16) != 0, (i & 32) != 0);
  }
  return t;
}
constexpr PairCodes kPairCodes = MakePairCodes();

// The same indexed by up | down << 1 | scaled << 2 | odd << 3, where scaled is up and
// up2 or down and down2: what up2 and down2 decide of a position that is not interior.
constexpr InsideCodes MakeScaledCodes() {
  InsideCodes t{};
  for (int i = 0; i < 16; ++i) {
    t.code[i] = CodeOf(true, (i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 4) != 0, (i & 8) != 0);
  }
  return t;
}
constexpr InsideCodes kScaledCodes = MakeScaledCodes();

// Gaps between spans shorter than this are closed (their lanes become exceptions): a
// span costs a loop set-up, an exception a few operations.
constexpr int kShortestGap = 8;

// A line's lanes as bits, lane i at bit i % 64 of word i / 64 (at most kMaxPadded lanes).
struct LaneBits {
  uint64_t w[2];
};

inline LaneBits operator|(const LaneBits& a, const LaneBits& b) { return LaneBits{{a.w[0] | b.w[0], a.w[1] | b.w[1]}}; }

inline int LowestBit(uint64_t w) { return LowestSetBit(w); }

// The bits below `n` (0..64) of a word.
inline uint64_t Below(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Lanes first to end - 1.
inline LaneBits LanesOf(int first, int end) {
  LaneBits b{{0, 0}};
  for (int word = 0; word < 2; ++word) {
    const int low = std::max(first - word * 64, 0);
    const int high = std::min(end - word * 64, 64);
    if (low < high) b.w[word] = Below(high) & ~Below(low);
  }
  return b;
}

// A word of lanes placed from lane `at` (0..64) on.
inline LaneBits PlacedAt(uint64_t v, int at) {
  if (at == 0) return LaneBits{{v, 0}};
  if (at == 64) return LaneBits{{0, v}};
  return LaneBits{{v << at, v >> (64 - at)}};
}

// The five swaps that take the even bits of a word to its low half and the odd ones to
// its high half, each in order; done backwards they undo it.
struct BitSwap {
  uint64_t mask;
  int shift;
};
constexpr BitSwap kUnshuffleSwaps[5] = {{0x2222222222222222u, 1},
                                        {0x0C0C0C0C0C0C0C0Cu, 2},
                                        {0x00F000F000F000F0u, 4},
                                        {0x0000FF000000FF00u, 8},
                                        {0x00000000FFFF0000u, 16}};

// Exchanges the bits of x under `swap.mask` with those `swap.shift` places below them.
inline uint64_t SwapBits(uint64_t x, BitSwap swap) {
  const uint64_t t = (x ^ (x >> swap.shift)) & swap.mask;
  return x ^ t ^ (t << swap.shift);
}

// The even bits of x in its low half and the odd ones in its high half, each in order.
inline uint64_t Unshuffle(uint64_t x) {
  for (int i = 0; i < 5; ++i) x = SwapBits(x, kUnshuffleSwaps[i]);
  return x;
}

// Unshuffle undone: the low half of x to the even bits, the high half to the odd ones.
inline uint64_t Shuffle(uint64_t x) {
  for (int i = 4; i >= 0; --i) x = SwapBits(x, kUnshuffleSwaps[i]);
  return x;
}

// Lanes 2k and 2k + 1 of a line of up to 128 from lane k of e and of o.
inline LaneBits Interleaved(uint64_t e, uint64_t o) {
  return LaneBits{{Shuffle((e & 0xFFFFFFFFu) | (o << 32)), Shuffle((e >> 32) | (o & 0xFFFFFFFF00000000u))}};
}

// Lanes `from` to `from` + 63 of a line (from 0..64) as one word.
inline uint64_t WordFrom(uint64_t low, uint64_t high, int from) {
  if (from == 0) return low;
  if (from == 64) return high;
  return (low >> from) | (high << (64 - from));
}

// Where a plan's lists are written: a buffer of the list's last entries, handed over to
// the vector when it runs short, so that entries are stored without a vector's checks.
template <typename T, int N>
struct Sink {
  std::vector<T>* out;
  std::size_t handed = 0;
  int n = 0;
  T buffer[N];

  std::size_t Size() const { return handed + static_cast<std::size_t>(n); }
  // Whether `at` leaves room for a line's entries (at most kMaxPadded).
  bool Full(const T* at) const { return at > buffer + (N - kMaxPadded); }
  void Hand() {
    out->insert(out->end(), buffer, buffer + n);
    handed += static_cast<std::size_t>(n);
    n = 0;
  }
};

// The plan's lists as they are written, level after level from the coarsest.
struct PlanWriter {
  explicit PlanWriter(InversePlan& p) : plan(p) {
    spans.out = &p.spans;
    exceptions.out = &p.exceptions;
    outside.out = &p.outside;
  }
  InversePlan& plan;
  uint32_t* spanStarts = nullptr;
  uint32_t* lineStarts = nullptr;
  uint32_t* outsideStarts = nullptr;
  std::size_t spanLine = 0;  // the next spanStarts entry
  std::size_t line = 0;      // the next lineStarts entry
  Sink<InversePlan::Span, 1024> spans;
  Sink<InversePlan::Exception, 2048> exceptions;
  Sink<uint8_t, 2048> outside;

  void StartSpans() { spanStarts[spanLine++] = static_cast<uint32_t>(spans.Size()); }
  void StartLine() {
    lineStarts[line] = static_cast<uint32_t>(exceptions.Size());
    outsideStarts[line] = static_cast<uint32_t>(outside.Size());
    ++line;
  }
};

// Sizes the plan's lists for `levels` levels of a plane of planeRows x planeCols.
void StartPlan(InversePlan& plan, PlanWriter& writer, int planeRows, int planeCols, int levels) {
  plan.levels.resize(static_cast<std::size_t>(std::max(levels + 1, 0)));
  std::size_t lines = 1;
  std::size_t spanLines = 1;
  for (int level = levels; level >= 1; --level) {
    InversePlan::Level& out = plan.levels[level];
    out.rows = planeRows >> (level - 1);
    out.cols = planeCols >> (level - 1);
    lines += 3 * static_cast<std::size_t>(out.rows);
    spanLines += static_cast<std::size_t>(out.rows) + out.rows / 2;
  }
  plan.spanStarts.resize(spanLines);
  plan.lineStarts.resize(lines);
  plan.outsideStarts.resize(lines);
  writer.spanStarts = plan.spanStarts.data();
  writer.lineStarts = plan.lineStarts.data();
  writer.outsideStarts = plan.outsideStarts.data();
}

void FinishPlan(PlanWriter& writer) {
  writer.StartSpans();
  writer.StartLine();
  writer.spans.Hand();
  writer.exceptions.Hand();
  writer.outside.Hand();
}

// Appends the spans of the lanes set in the `words` words of u (gaps shorter than
// kShortestGap closed) at `span`, and returns the lanes they cover.
// A run across the two words is found as two runs with no gap between, which the gap
// rule joins.
template <int words>
LaneBits AppendSpans(const uint64_t* u, InversePlan::Span*& span) {
  LaneBits covered{{u[0], words > 1 ? u[1] : 0}};
  int end = -kShortestGap;  // the last span's end; none yet: no gap is short enough
  for (int word = 0; word < words; ++word) {
    uint64_t x = u[word];
    while (x != 0) {
      const int start = 64 * word + LowestBit(x);
      // Adding the run's lowest bit clears the run and sets the bit after it.
      const uint64_t t = x + (x & (~x + 1));
      const uint64_t after = t & ~x;
      const int stop = after != 0 ? 64 * word + LowestBit(after) : 64 * (word + 1);
      x &= t;
      if (start - end < kShortestGap) {
        span[-1].end = static_cast<uint8_t>(stop);
        covered = covered | LanesOf(end, start);
      } else {
        *span++ = InversePlan::Span{static_cast<uint8_t>(start), static_cast<uint8_t>(stop)};
      }
      end = stop;
    }
  }
  return covered;
}

// An exception in one store of its two bytes (a compiler otherwise splits the loop that
// writes them into one loop for each byte).
inline void StoreException(InversePlan::Exception* at, int lane, uint8_t code) {
  static_assert(sizeof(InversePlan::Exception) == 2, "an exception is its lane and its code");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const auto both = static_cast<uint16_t>(lane << 8 | code);
#else
  const auto both = static_cast<uint16_t>(code << 8 | lane);
#endif
  std::memcpy(at, &both, sizeof(both));
}

// The exceptions (inside lanes of `lanes`) and outside lanes (the others) of one word of
// a line, written at ex and at outside; its lanes start at `base`. The lanes' neighbours
// come from up..down2, odd is 16 for an odd line.
inline void CollectWord(uint64_t lanes, uint64_t in, uint64_t up, uint64_t down, uint64_t up2,
                        uint64_t down2, int odd, int base, InversePlan::Exception*& ex,
                        uint8_t*& outside) {
  for (uint64_t x = lanes & in; x != 0; x &= x - 1) {
    const int lane = LowestBit(x);
    const int index = static_cast<int>(((up >> lane) & 1) | (((down >> lane) & 1) << 1) |
                                       (((up2 >> lane) & 1) << 2) | (((down2 >> lane) & 1) << 3)) |
                      odd;
    StoreException(ex++, base + lane, kInsideCodes.code[index]);
  }
  for (uint64_t x = lanes & ~in; x != 0; x &= x - 1) *outside++ = static_cast<uint8_t>(base + LowestBit(x));
}

// CollectWord for a line of a column direction: three neighbour words looked at a lane
// instead of four. odd is 8 for an odd line.
inline void CollectColumnWord(uint64_t lanes, uint64_t in, uint64_t up, uint64_t down, uint64_t up2,
                              uint64_t down2, int odd, int base, InversePlan::Exception*& ex,
                              uint8_t*& outside) {
  const uint64_t scaled = (up & up2) | (down & down2);
  for (uint64_t x = lanes & in; x != 0; x &= x - 1) {
    const int lane = LowestBit(x);
    const int index = static_cast<int>(((up >> lane) & 1) | (((down >> lane) & 1) << 1) |
                                       (((scaled >> lane) & 1) << 2)) |
                      odd;
    StoreException(ex++, base + lane, kScaledCodes.code[index]);
  }
  for (uint64_t x = lanes & ~in; x != 0; x &= x - 1) *outside++ = static_cast<uint8_t>(base + LowestBit(x));
}

// CollectWord for a half of a row: lane k's up and down are bits k and k + 1 of pair,
// its up2 and down2 bits k and k + 2 of triple.
inline void CollectPairWord(uint64_t lanes, uint64_t in, uint64_t pair, uint64_t triple, int odd,
                            InversePlan::Exception*& ex, uint8_t*& outside) {
  for (uint64_t x = lanes & in; x != 0; x &= x - 1) {
    const int lane = LowestBit(x);
    const int index = static_cast<int>(((pair >> lane) & 3) | (((triple >> lane) & 5) << 2)) | odd;
    StoreException(ex++, lane, kPairCodes.code[index]);
  }
  for (uint64_t x = lanes & ~in; x != 0; x &= x - 1) *outside++ = static_cast<uint8_t>(LowestBit(x));
}

// Appends one level's spans and exceptions; levels are planned from the coarsest down.
// columns[word]: word `word` of row r's lanes inside after the row split (the working
// mask after the column direction of the inverse), readable from row -2 to row `rows` + 1,
// the four rows beyond the level none; even / odd: row r's even / odd positions inside
// before the row split (after the row direction of the inverse).
void PlanLevel(PlanWriter& writer, int level, const uint64_t* const* columns, const uint64_t* even,
               const uint64_t* odd) {
  InversePlan::Level& out = writer.plan.levels[level];
  const int rows = out.rows;
  const int halfRows = rows / 2;
  // The write cursors in locals: the lists are bytes, which a compiler must assume may
  // be any other value in memory.
  auto& spanSink = writer.spans;
  auto& exceptionSink = writer.exceptions;
  auto& outsideSink = writer.outside;
  InversePlan::Span* span = spanSink.buffer + spanSink.n;
  InversePlan::Exception* ex = exceptionSink.buffer + exceptionSink.n;
  uint8_t* outside = outsideSink.buffer + outsideSink.n;
  std::size_t spansHanded = spanSink.handed;
  std::size_t exceptionsHanded = exceptionSink.handed;
  std::size_t outsideHanded = outsideSink.handed;
  uint32_t* spanStart = writer.spanStarts + writer.spanLine;
  uint32_t* lineStart = writer.lineStarts + writer.line;
  uint32_t* outsideStart = writer.outsideStarts + writer.line;
  const std::size_t firstSpanLine = writer.spanLine;
  const std::size_t firstLine = writer.line;
  auto startSpans = [&] {
    if (spanSink.Full(span)) {
      spanSink.n = static_cast<int>(span - spanSink.buffer);
      spanSink.Hand();
      spansHanded = spanSink.handed;
      span = spanSink.buffer;
    }
    *spanStart++ = static_cast<uint32_t>(spansHanded + static_cast<std::size_t>(span - spanSink.buffer));
  };
  // Room for a line, or for a row's two halves: at most kMaxPadded entries each.
  auto room = [&] {
    if (exceptionSink.Full(ex) || outsideSink.Full(outside)) {
      exceptionSink.n = static_cast<int>(ex - exceptionSink.buffer);
      outsideSink.n = static_cast<int>(outside - outsideSink.buffer);
      exceptionSink.Hand();
      outsideSink.Hand();
      exceptionsHanded = exceptionSink.handed;
      outsideHanded = outsideSink.handed;
      ex = exceptionSink.buffer;
      outside = outsideSink.buffer;
    }
  };
  auto startLine = [&] {
    *lineStart++ = static_cast<uint32_t>(exceptionsHanded + static_cast<std::size_t>(ex - exceptionSink.buffer));
    *outsideStart++ = static_cast<uint32_t>(outsideHanded + static_cast<std::size_t>(outside - outsideSink.buffer));
  };

  LaneBits covered[kMaxPadded / 2 + 1];
  covered[halfRows] = LaneBits{{0, 0}};  // the last row of an odd count has no pair
  const uint64_t* const low = columns[0];
  const uint64_t* const high = columns[1];
  out.columnSpans = firstSpanLine;
  for (int k = 0; k < halfRows; ++k) {
    startSpans();
    const uint64_t pair[2] = {low[2 * k] | low[2 * k + 1], high[2 * k] | high[2 * k + 1]};
    covered[k] = AppendSpans<2>(pair, span);
  }
  out.columnLines = firstLine;
  for (int r = 0; r < rows; ++r) {
    room();
    startLine();
    const LaneBits& lineSpan = covered[r / 2];
    const int oddLine = (r & 1) << 3;
    for (int word = 0; word < 2; ++word) {
      const uint64_t* const c = columns[word] + r;
      const uint64_t lanes = lineSpan.w[word] & ~(c[0] & c[-1] & c[1]);
      if (lanes == 0) continue;
      CollectColumnWord(lanes, c[0], c[-1], c[1], c[-2], c[2], oddLine, 64 * word, ex, outside);
    }
  }
  // The pairs and triples are the halves' words shifted by one: position 63 is kept only
  // when the halves are shorter than 64.
  const bool pairsFit = out.cols < 128;
  out.rowSpans = firstSpanLine + static_cast<std::size_t>(halfRows);
  out.rowLines = firstLine + static_cast<std::size_t>(rows);
  for (int r = 0; r < rows; ++r) {
    const uint64_t e = even[r];
    const uint64_t o = odd[r];
    startSpans();
    const uint64_t u = e | o;
    const uint64_t lineSpan = AppendSpans<1>(&u, span).w[0];
    room();
    startLine();
    // Even position k: its neighbours are odd positions k - 1 and k, then even k -+ 1.
    const uint64_t evenLanes = lineSpan & ~(e & (o << 1) & o);
    if (evenLanes != 0) {
      if (pairsFit) {
        CollectPairWord(evenLanes, e, o << 1, e << 1, 0, ex, outside);
      } else {
        CollectWord(evenLanes, e, o << 1, o, e << 1, e >> 1, 0, 0, ex, outside);
      }
    }
    startLine();
    // Odd position k: even positions k and k + 1, then odd k -+ 1.
    const uint64_t oddLanes = lineSpan & ~(o & e & (e >> 1));
    if (oddLanes != 0) {
      if (pairsFit) {
        CollectPairWord(oddLanes, o, e, o << 1, 32, ex, outside);
      } else {
        CollectWord(oddLanes, o, e, e >> 1, o << 1, o >> 1, 16, 0, ex, outside);
      }
    }
  }
  spanSink.n = static_cast<int>(span - spanSink.buffer);
  exceptionSink.n = static_cast<int>(ex - exceptionSink.buffer);
  outsideSink.n = static_cast<int>(outside - outsideSink.buffer);
  writer.spanLine = static_cast<std::size_t>(spanStart - writer.spanStarts);
  writer.line = static_cast<std::size_t>(lineStart - writer.lineStarts);
}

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

// Bytes of all ones where v is 1, else 0.
inline uint8_t OnesOf(uint8_t v) { return v == 1 ? 0xFF : 0; }

// Bytes before the first ones buffer that BitsOf may read.
constexpr std::size_t kOnesSlack = 16;
// More levels than a plane of kMaxPadded has halvings take the general way.
constexpr int kMostPlannedLevels = 8;
// Rows of all levels together: each level has at most half the rows of the one before,
// and two rows of none on either side.
constexpr int kLevelRowsRoom = 2 * kMaxPadded + 4 * kMostPlannedLevels;

#if !KRDX_PHOTO_SSE2
// Four lanes of the pass plane from four bits of ones.
struct LaneValues {
  int32_t v[16][4];
};
constexpr LaneValues MakeLaneValues() {
  LaneValues t{};
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 4; ++j) t.v[i][j] = (i >> j) & 1;
  }
  return t;
}
constexpr LaneValues kLaneValues = MakeLaneValues();
#endif

// The first n (at most 64) lanes of a word as values 0 and 1.
inline void StoreLaneBits(uint64_t x, int n, int32_t* __restrict out) {
  int j = 0;
#if KRDX_PHOTO_SSE2
  // Lanes 4g to 4g + 3 of a 32-lane half: its bits tested in place.
  alignas(16) static const uint32_t kLaneBit[8][4] = {
      {1u << 0, 1u << 1, 1u << 2, 1u << 3},     {1u << 4, 1u << 5, 1u << 6, 1u << 7},
      {1u << 8, 1u << 9, 1u << 10, 1u << 11},   {1u << 12, 1u << 13, 1u << 14, 1u << 15},
      {1u << 16, 1u << 17, 1u << 18, 1u << 19}, {1u << 20, 1u << 21, 1u << 22, 1u << 23},
      {1u << 24, 1u << 25, 1u << 26, 1u << 27}, {1u << 28, 1u << 29, 1u << 30, 1u << 31}};
  const __m128i one = _mm_set1_epi32(1);
  const __m128i zero = _mm_setzero_si128();
  for (int half = 0; half < 2 && j + 4 <= n; ++half) {
    const auto bits = static_cast<uint32_t>(x >> (32 * half));
    if (bits == 0 && j + 32 <= n) {  // outside the shape, the common case
      for (int g = 0; g < 8; ++g, j += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), zero);
      continue;
    }
    const __m128i v = _mm_set1_epi32(static_cast<int32_t>(bits));
    for (int g = 0; g < 8 && j + 4 <= n; ++g, j += 4) {
      const __m128i bit = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneBit[g]));
      const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(v, bit), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_add_epi32(clear, one));
    }
  }
  x = j < 64 ? x >> j : 0;
#else
  for (; j + 4 <= n; j += 4, x >>= 4) std::memcpy(out + j, kLaneValues.v[x & 15], sizeof(kLaneValues.v[0]));
#endif
  for (; j < n; ++j, x >>= 1) out[j] = static_cast<int32_t>(x & 1);
}

// Whether the active region of every level has an even, non-negative number of rows and
// of columns, as padded planes have.
bool EvenAtEveryLevel(int rows, int cols, int levels) {
  for (int level = 1; level <= levels; ++level) {
    if (((rows >> (level - 1)) & 1) != 0 || ((cols >> (level - 1)) & 1) != 0) return false;
  }
  return true;
}

}  // namespace

namespace {

// PlanInverse on bytes, for planes of any shape.
InversePlan PlanInverseOfBytes(const Plane<int32_t>& decomposed, int levels) {
  InversePlan plan;
  PlanWriter writer(plan);
  const int planeRows = decomposed.Rows();
  const int planeCols = decomposed.Cols();
  StartPlan(plan, writer, planeRows, planeCols, levels);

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
  uint8_t room[kOnesSlack + kMaxPadded * kMaxPadded * 2];
  std::memset(room, 0, kOnesSlack);
  uint8_t* columnOnes = room + kOnesSlack;
  uint8_t* rowOnes = columnOnes + kMaxPadded * kMaxPadded;
  uint64_t columnBits[2][kMaxPadded + 4];  // two rows of none on either side
  uint64_t evenBits[kMaxPadded];
  uint64_t oddBits[kMaxPadded];
  for (int level = levels; level >= 1; --level) {
    const int rows = plan.levels[level].rows;
    const int cols = plan.levels[level].cols;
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
    if (rows % 2 != 0) std::fill(columnOnes + (rows - 1) * cols, columnOnes + rows * cols, uint8_t{0});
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
    for (uint64_t* word : columnBits) word[0] = word[1] = word[rows + 2] = word[rows + 3] = 0;
    for (int r = 0; r < rows; ++r) {
      const uint8_t* lineOnes = rowOnes + static_cast<std::size_t>(r) * cols;
      const LaneBits lanes = BitsOf(columnOnes + static_cast<std::size_t>(r) * cols, cols);
      columnBits[0][r + 2] = lanes.w[0];
      columnBits[1][r + 2] = lanes.w[1];
      evenBits[r] = BitsOf(lineOnes, half).w[0];
      oddBits[r] = BitsOf(lineOnes + half, half).w[0];
    }
    const uint64_t* const columns[2] = {columnBits[0] + 2, columnBits[1] + 2};
    PlanLevel(writer, level, columns, evenBits, oddBits);
  }
  FinishPlan(writer);
  return plan;
}

}  // namespace

InversePlan PlanInverse(const Plane<int32_t>& decomposed, int levels) {
  const int planeRows = decomposed.Rows();
  const int planeCols = decomposed.Cols();
  if (planeRows > kMaxPadded || planeCols > kMaxPadded || levels > kMostPlannedLevels ||
      !EvenAtEveryLevel(planeRows, planeCols, levels)) {
    return PlanInverseOfBytes(decomposed, levels);
  }
  InversePlan plan;
  PlanWriter writer(plan);
  StartPlan(plan, writer, planeRows, planeCols, levels);
  // The working mask (InverseLevel's W) as three sets of bits a row, word by word: its
  // values 1 (ones), 128 (row markers) and 129 (column markers). Every other value
  // behaves as 0.
  uint64_t ones[2][kMaxPadded];
  uint64_t rowMarks[2][kMaxPadded];
  uint64_t columnMarks[2][kMaxPadded];
  for (int r = 0; r < planeRows; ++r) {
    const int32_t* __restrict from = decomposed.Row(r);
    uint64_t bits[3][2] = {};
    int c = 0;
#if KRDX_PHOTO_SSE2
    // The packs saturate: only 1, 128 and 129 become the bytes 1, 128 and 129.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i rowMarker = _mm_set1_epi8(static_cast<char>(kRowMarker));
    const __m128i columnMarker = _mm_set1_epi8(static_cast<char>(kColumnMarker));
    for (; c + 16 <= planeCols; c += 16) {
      auto load = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + c + i)); };
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(load(0), load(4)), _mm_packs_epi32(load(8), load(12)));
      const int word = c >> 6;
      const int shift = c & 63;  // at most 48: a group stays in one word
      bits[0][word] |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, one)))} << shift;
      bits[1][word] |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, rowMarker)))} << shift;
      bits[2][word] |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, columnMarker)))} << shift;
    }
#endif
    for (; c < planeCols; ++c) {
      const int32_t v = from[c];
      bits[0][c >> 6] |= uint64_t{v == 1} << (c & 63);
      bits[1][c >> 6] |= uint64_t{v == kRowMarker} << (c & 63);
      bits[2][c >> 6] |= uint64_t{v == kColumnMarker} << (c & 63);
    }
    for (int word = 0; word < 2; ++word) {
      ones[word][r] = bits[0][word];
      rowMarks[word][r] = bits[1][word];
      columnMarks[word][r] = bits[2][word];
    }
  }
  uint64_t columnBits[2][kMaxPadded + 4];  // two rows of none on either side
  uint64_t evenBits[kMaxPadded];
  uint64_t oddBits[kMaxPadded];
  for (int level = levels; level >= 1; --level) {
    const int rows = plan.levels[level].rows;
    const int cols = plan.levels[level].cols;
    const int halfRows = rows / 2;
    const int half = cols / 2;
    const LaneBits region = LanesOf(0, cols);
    for (uint64_t* word : columnBits) word[0] = word[1] = word[rows + 2] = word[rows + 3] = 0;
    // Columns: RebuildLineMask down every column, on whole rows of bits. A column
    // marker in high row k puts the 1 back at row 2k + 1 and 0 at row 2k.
    for (int word = 0; word < 2; ++word) {
      const uint64_t inRegion = region.w[word];
      uint64_t* const one = ones[word];
      uint64_t* const rowMark = rowMarks[word];
      uint64_t* const columnMark = columnMarks[word];
      uint64_t* const columnOnes = columnBits[word] + 2;
      if (inRegion == 0) {
        for (int r = 0; r < rows; ++r) columnOnes[r] = 0;
        continue;
      }
      uint64_t rebuilt[3][kMaxPadded];
      for (int k = 0; k < halfRows; ++k) {
        const int h = halfRows + k;
        const uint64_t moved = columnMark[h] & inRegion;
        rebuilt[0][2 * k] = one[k] & ~moved;
        rebuilt[1][2 * k] = rowMark[k] & ~moved;
        rebuilt[2][2 * k] = columnMark[k] & ~moved;
        rebuilt[0][2 * k + 1] = one[h] | moved;
        rebuilt[1][2 * k + 1] = rowMark[h];
        rebuilt[2][2 * k + 1] = columnMark[h] & ~moved;
      }
      for (int r = 0; r < rows; ++r) {
        one[r] = (one[r] & ~inRegion) | (rebuilt[0][r] & inRegion);
        rowMark[r] = (rowMark[r] & ~inRegion) | (rebuilt[1][r] & inRegion);
        columnMark[r] = (columnMark[r] & ~inRegion) | (rebuilt[2][r] & inRegion);
        columnOnes[r] = one[r] & inRegion;
      }
    }
    // Rows: the same along every row. A row marker in high position k puts the 1 back
    // at position 2k + 1 and 0 at 2k.
    const uint64_t halfLanes = Below(half);
    for (int r = 0; r < rows; ++r) {
      const uint64_t moved = WordFrom(rowMarks[0][r], rowMarks[1][r], half) & halfLanes;
      const uint64_t e = ones[0][r] & halfLanes & ~moved;
      const uint64_t o = (WordFrom(ones[0][r], ones[1][r], half) & halfLanes) | moved;
      evenBits[r] = e;
      oddBits[r] = o;
      const LaneBits line = Interleaved(e, o);
      ones[0][r] = (ones[0][r] & ~region.w[0]) | line.w[0];
      ones[1][r] = (ones[1][r] & ~region.w[1]) | line.w[1];
      // Row markers stay only in the low half, at the even positions; column markers
      // keep their half.
      const uint64_t evenRowMarks = rowMarks[0][r] & halfLanes & ~moved;
      const LaneBits rowMarkLine = evenRowMarks != 0 ? Interleaved(evenRowMarks, 0) : LaneBits{{0, 0}};
      rowMarks[0][r] = (rowMarks[0][r] & ~region.w[0]) | rowMarkLine.w[0];
      rowMarks[1][r] = (rowMarks[1][r] & ~region.w[1]) | rowMarkLine.w[1];
      const uint64_t evenColumnMarks = columnMarks[0][r] & halfLanes & ~moved;
      const uint64_t oddColumnMarks = WordFrom(columnMarks[0][r], columnMarks[1][r], half) & halfLanes;
      const LaneBits columnMarkLine = (evenColumnMarks | oddColumnMarks) != 0
                                          ? Interleaved(evenColumnMarks, oddColumnMarks)
                                          : LaneBits{{0, 0}};
      columnMarks[0][r] = (columnMarks[0][r] & ~region.w[0]) | columnMarkLine.w[0];
      columnMarks[1][r] = (columnMarks[1][r] & ~region.w[1]) | columnMarkLine.w[1];
    }
    const uint64_t* const columns[2] = {columnBits[0] + 2, columnBits[1] + 2};
    PlanLevel(writer, level, columns, evenBits, oddBits);
  }
  FinishPlan(writer);
  return plan;
}

namespace {

// A plane of at most kMaxPadded x kMaxPadded as three sets of bits a row, word by word
// (lanes 0..63, then 64..127): its values 1 (ones), 128 (row markers) and 129 (column
// markers); every other position is 0. Whole words are kept in locals: the words are
// never stored in halves and read whole.
struct BitPlane {
  int rows = 0;
  int cols = 0;
  uint64_t ones[2][kMaxPadded];
  uint64_t rowMarks[2][kMaxPadded];
  uint64_t columnMarks[2][kMaxPadded];
};

// What the plan of each level is made from (PlanLevel's inputs), taken during the split.
struct PlanInputs {
  uint64_t columnRoom[2][kLevelRowsRoom];
  uint64_t evenRoom[kLevelRowsRoom];
  uint64_t oddRoom[kLevelRowsRoom];
  std::size_t levelRow[kMostPlannedLevels + 1] = {};
};

// Whether the planes of `rows` x `cols` and `levels` are decomposed on bits.
bool FitsBits(int rows, int cols, int levels) {
  return rows <= kMaxPadded && cols <= kMaxPadded && levels <= kMostPlannedLevels &&
         EvenAtEveryLevel(rows, cols, levels);
}

// The bits of a mask that fits: with kInside, of its values other than 0 (always true);
// without, of its values 1, false when it has values other than 0 and 1.
template <bool kInside>
bool MaskBits(const Plane<int32_t>& mask, BitPlane& bits) {
  const int planeRows = mask.Rows();
  const int planeCols = mask.Cols();
  bits.rows = planeRows;
  bits.cols = planeCols;
  uint32_t others = 0;
  for (int r = 0; r < planeRows; ++r) {
    const int32_t* __restrict from = mask.Row(r);
    uint64_t low = 0;
    uint64_t high = 0;
    int c = 0;
#if KRDX_PHOTO_SSE2
    // Signed saturating packs keep 0 and 1 as they are and turn every other value into
    // a byte other than 0 and 1, seen by `any`.
    __m128i any = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    auto group = [&](int at) {
      auto load = [&](int i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + i));
        return kInside ? _mm_cmpeq_epi32(v, zero) : v;
      };
      const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(load(0), load(4)), _mm_packs_epi32(load(8), load(12)));
      if (kInside) return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(bytes)) ^ 0xFFFFu};
      any = _mm_or_si128(any, bytes);
      return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7)))};
    };
    for (; c + 16 <= planeCols && c < 64; c += 16) low |= group(c) << c;
    for (; c + 16 <= planeCols; c += 16) high |= group(c) << (c - 64);
    if (c < planeCols && planeCols >= 16) {  // the group that ends with the row
      const int at = planeCols - 16;
      const uint64_t m = group(at);
      if (at >= 64) {
        high |= m << (at - 64);
      } else {
        low |= m << at;
        if (at > 48) high |= m >> (64 - at);  // a group across the words
      }
      c = planeCols;
    }
    if (!kInside) {
      const __m128i above = _mm_and_si128(any, _mm_set1_epi8(static_cast<char>(0xFE)));
      others |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(above, zero)) ^ 0xFFFF);
    }
#endif
    for (; c < planeCols; ++c) {
      const auto v = static_cast<uint32_t>(from[c]);
      others |= kInside ? 0 : v & ~uint32_t{1};
      const uint64_t bit = kInside ? uint64_t{v != 0} : uint64_t{v & 1};
      if (c < 64) {
        low |= bit << c;
      } else {
        high |= bit << (c - 64);
      }
    }
    bits.ones[0][r] = low;
    bits.ones[1][r] = high;
  }
  return others == 0;
}

// SplitLevel on bits for levels 1 to `levels`, of a plane of 0 and 1; with inputs, what
// the plan needs is taken on the way: the working mask of the inverse goes through the
// same states in reverse (the rows' even and odd ones before the row split, the ones
// after it).
void SplitBits(BitPlane& bits, int levels, PlanInputs* inputs) {
  for (int word = 0; word < 2; ++word) {
    std::fill(bits.rowMarks[word], bits.rowMarks[word] + bits.rows, uint64_t{0});
    std::fill(bits.columnMarks[word], bits.columnMarks[word] + bits.rows, uint64_t{0});
  }
  uint64_t(&ones)[2][kMaxPadded] = bits.ones;
  uint64_t(&rowMarks)[2][kMaxPadded] = bits.rowMarks;
  uint64_t(&columnMarks)[2][kMaxPadded] = bits.columnMarks;
  std::size_t freeRow = 0;
  for (int level = 1; level <= levels; ++level) {
    const int rows = bits.rows >> (level - 1);
    const int cols = bits.cols >> (level - 1);
    const int half = cols / 2;
    const LaneBits region = LanesOf(0, cols);
    uint64_t* columnLow = nullptr;
    uint64_t* columnHigh = nullptr;
    uint64_t* evenOnes = nullptr;
    uint64_t* oddOnes = nullptr;
    if (inputs != nullptr) {
      inputs->levelRow[level] = freeRow;
      columnLow = inputs->columnRoom[0] + freeRow + 2;
      columnHigh = inputs->columnRoom[1] + freeRow + 2;
      evenOnes = inputs->evenRoom + freeRow;
      oddOnes = inputs->oddRoom + freeRow;
      freeRow += static_cast<std::size_t>(rows) + 4;
      for (uint64_t* word : {columnLow, columnHigh}) word[-2] = word[-1] = word[rows] = word[rows + 1] = 0;
    }
    // Rows: within the region there are only 0 and 1 before the split (markers lie in
    // the high halves of the levels before). An odd position moves into the low half
    // when it is 1, the even one before it 0 and the even one after it (none at the
    // end) not 1.
    for (int r = 0; r < rows; ++r) {
      const uint64_t u0 = Unshuffle(ones[0][r] & region.w[0]);
      const uint64_t u1 = cols > 64 ? Unshuffle(ones[1][r] & region.w[1]) : 0;
      const uint64_t e = (u0 & 0xFFFFFFFFu) | (u1 << 32);
      const uint64_t o = (u0 >> 32) | (u1 & 0xFFFFFFFF00000000u);
      const uint64_t moved = o & ~e & ~(e >> 1);
      const LaneBits highHalf = PlacedAt(o & ~moved, half);
      const LaneBits marks = PlacedAt(moved, half);
      const uint64_t low = (e | moved) | highHalf.w[0];
      if (inputs != nullptr) {
        evenOnes[r] = e;
        oddOnes[r] = o;
        columnLow[r] = low;
        columnHigh[r] = highHalf.w[1];
      }
      ones[0][r] = (ones[0][r] & ~region.w[0]) | low;
      ones[1][r] = (ones[1][r] & ~region.w[1]) | highHalf.w[1];
      rowMarks[0][r] = (rowMarks[0][r] & ~region.w[0]) | marks.w[0];
      rowMarks[1][r] = (rowMarks[1][r] & ~region.w[1]) | marks.w[1];
    }
    // Columns: the same down every column, on whole rows of bits, word by word. Low row
    // k comes from rows 2k to 2k + 2, so the low rows are written in place in ascending
    // order; the high rows wait. Within the region there are no column markers yet.
    const int halfRows = rows / 2;
    for (int word = 0; word < 2; ++word) {
      const uint64_t inRegion = region.w[word];
      if (inRegion == 0) continue;
      uint64_t* const one = ones[word];
      uint64_t* const rowMark = rowMarks[word];
      uint64_t* const columnMark = columnMarks[word];
      uint64_t highOnes[kMaxPadded / 2];
      uint64_t highRowMarks[kMaxPadded / 2];
      uint64_t highColumnMarks[kMaxPadded / 2];
      for (int k = 0; k < halfRows; ++k) {
        const uint64_t e = one[2 * k] & inRegion;
        const uint64_t eMarks = rowMark[2 * k] & inRegion;
        const uint64_t o = one[2 * k + 1] & inRegion;
        const uint64_t oMarks = rowMark[2 * k + 1] & inRegion;
        const uint64_t next = 2 * k + 2 < rows ? one[2 * k + 2] : 0;
        const uint64_t moved = o & ~(e | eMarks) & ~next;
        highOnes[k] = o & ~moved;
        highRowMarks[k] = oMarks;
        highColumnMarks[k] = moved;
        one[k] = (one[k] & ~inRegion) | e | moved;
        rowMark[k] = (rowMark[k] & ~inRegion) | eMarks;
        columnMark[k] &= ~inRegion;
      }
      for (int k = 0; k < halfRows; ++k) {
        const int r = halfRows + k;
        one[r] = (one[r] & ~inRegion) | highOnes[k];
        rowMark[r] = (rowMark[r] & ~inRegion) | highRowMarks[k];
        columnMark[r] = (columnMark[r] & ~inRegion) | highColumnMarks[k];
      }
    }
  }
}

// The plane of the bits: 0 and 1 from the ones, then the markers.
void StoreBits(const BitPlane& bits, Plane<int32_t>& plane) {
  for (int r = 0; r < bits.rows; ++r) {
    int32_t* __restrict to = plane.Row(r);
    for (int word = 0; 64 * word < bits.cols; ++word) {
      StoreLaneBits(bits.ones[word][r], std::min(64, bits.cols - 64 * word), to + 64 * word);
    }
    for (int word = 0; word < 2; ++word) {
      for (uint64_t x = bits.rowMarks[word][r]; x != 0; x &= x - 1) to[64 * word + LowestBit(x)] = kRowMarker;
      for (uint64_t x = bits.columnMarks[word][r]; x != 0; x &= x - 1) {
        to[64 * word + LowestBit(x)] = kColumnMarker;
      }
    }
  }
}

}  // namespace

InversePlan DecomposeMaskPlanned(const Plane<int32_t>& mask, int levels,
                                 Plane<int32_t>& decomposed) {
  const int planeRows = mask.Rows();
  const int planeCols = mask.Cols();
  if (decomposed.Rows() != planeRows || decomposed.Cols() != planeCols) {
    decomposed.Allocate(planeRows, planeCols);
  }
  BitPlane bits;
  if (!FitsBits(planeRows, planeCols, levels) || !MaskBits<false>(mask, bits)) {
    Plane<int32_t> inside;
    DecomposeShape(mask, levels, inside);
    decomposed = mask;
    DecomposeMask(decomposed, levels);
    return PlanInverse(inside, levels);
  }
  InversePlan plan;
  PlanWriter writer(plan);
  StartPlan(plan, writer, planeRows, planeCols, levels);
  PlanInputs inputs;
  SplitBits(bits, levels, &inputs);
  StoreBits(bits, decomposed);
  for (int level = levels; level >= 1; --level) {
    const std::size_t at = inputs.levelRow[level];
    const uint64_t* const columns[2] = {inputs.columnRoom[0] + at + 2, inputs.columnRoom[1] + at + 2};
    PlanLevel(writer, level, columns, inputs.evenRoom + at, inputs.oddRoom + at);
  }
  FinishPlan(writer);
  return plan;
}

void DecomposeShape(const Plane<int32_t>& mask, int levels, Plane<int32_t>& decomposed) {
  decomposed.Allocate(mask.Rows(), mask.Cols());
  if (FitsBits(mask.Rows(), mask.Cols(), levels)) {
    BitPlane bits;
    MaskBits<true>(mask, bits);
    SplitBits(bits, levels, nullptr);
    StoreBits(bits, decomposed);
    return;
  }
  for (int r = 0; r < mask.Rows(); ++r) {
    for (int c = 0; c < mask.Cols(); ++c) decomposed(r, c) = mask(r, c) != 0 ? 1 : 0;
  }
  DecomposeMask(decomposed, levels);
}

}  // namespace wlt
}  // namespace krdx
