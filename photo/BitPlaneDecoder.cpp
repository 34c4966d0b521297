#include "photo/BitPlaneDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "photo/Simd.h"

#if defined(__GNUC__) || defined(__clang__)
#define KRDX_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define KRDX_NOINLINE __declspec(noinline)
#else
#define KRDX_NOINLINE
#endif


namespace krdx {
namespace wlt {

namespace {

// Positions are flat indices i = row x PW + column into the padded plane, so that the
// children of i are 2i, 2i + 1, 2i + PW and 2i + PW + 1 whatever the level.

struct Band {
  int row0, rows, col0, cols;
};

// Subband s (1..3) of level l; subband 0 stands for the low band of level l.
Band BandOf(const DecodeContext& ctx, int level, int subband) {
  const int rows = ctx.PaddedHeight() >> level;
  const int cols = ctx.PaddedWidth() >> level;
  switch (subband) {
    case 1: return Band{0, rows, cols, cols};
    case 2: return Band{rows, rows, 0, cols};
    case 3: return Band{rows, rows, cols, cols};
    default: return Band{0, rows, 0, cols};
  }
}

int64_t Magnitude(int32_t value) { return std::llabs(static_cast<long long>(value)); }

// Pass flags, one byte per position, fixed for a whole pass.
constexpr uint8_t kInPass = 1;            // the pass codes the position
constexpr uint8_t kDescendantInPass = 2;  // (level 2 and up) a descendant belongs to the pass
constexpr uint8_t kSignificant = 4;       // (a component's copy only) significant in this pass
constexpr uint8_t kSubtree = 8;           // in a subband, and it or a descendant belongs to the pass
constexpr int kChildShift = 4;            // bits 4-7: which children the pass reaches, see below

// A probability state with its successors resolved, so that adapting a node takes no
// look-up in the table: built once per pass from the decoder object's table.
struct Transition {
  uint32_t scaledQe;  // Qe at the decoder's scale
  uint32_t exchange;
  const Transition* nextLps;
  const Transition* nextMps;
};

struct Transitions {
  Transition state[kQmStateCount];
  explicit Transitions(const QmState* table) {
    for (int i = 0; i < kQmStateCount; ++i) {
      const QmState& s = table[i];
      state[i] = Transition{static_cast<uint32_t>(s.qe) << 16, s.exchange == 1 ? 1u : 0u,
                            &state[Clamp(s.nextLps)], &state[Clamp(s.nextMps)]};
    }
  }
  // The table's successors are states of the table; a stray one stays in it.
  static int Clamp(int32_t next) { return next >= 0 && next < kQmStateCount ? next : 0; }
};

// Statistics of one decision node: what a QM decision reads and adapts, Qe kept at the
// decoder's scale.
struct Context {
  uint32_t scaledQe = uint32_t{0x5A1D} << 16;
  uint32_t mps = 0;
  const Transition* state = nullptr;
  uint32_t ScaledQe() const { return scaledQe; }
  KRDX_QM_INLINE void Adapt(bool lps, const QmState*) {
    const Transition* current = state;
    if (lps) mps ^= current->exchange;
    state = lps ? current->nextLps : current->nextMps;
    scaledQe = state->scaledQe;
  }
};

// The five models of one component as the nodes of their trees. A three-symbol tree
// first decides symbol 2 against {0, 1}, a four-symbol tree {0, 1} against {2, 3}.
struct Models {
  Context lowBand[2];
  Context subband[3];
  Context finest[2];
  Context refinement;
  Context descendant;
  explicit Models(const Transitions& transitions) {
    for (Context* c : {&lowBand[0], &lowBand[1], &subband[0], &subband[1], &subband[2], &finest[0], &finest[1],
                       &refinement, &descendant}) {
      c->state = &transitions.state[0];
    }
  }
};

// Where a segment's bytes come from once its decoder is initialised: the byte that
// takes consumed to k is bytes[k - 1] for k below end, else 0 (the decoder's reads are
// in step with consumed, and its feed of zeros starts at the segment's last byte or the
// staging buffer's end). Kept in memory: only the rare byte feed reads it.
struct Feed {
  const uint8_t* bytes;
  int64_t end;
};

// The decoder's registers as the passes use them: the same arithmetic as QmRegisters,
// with the byte source behind one pointer, so that the loops keep more of their own
// values in machine registers.
struct Coder : QmArithmetic<Coder> {
  const Feed* feed = nullptr;

  const QmState* AdaptTable() const { return nullptr; }  // the contexts know their successors
  uint32_t NextSegmentByte() {
    const int64_t k = ++consumed;
    return k < feed->end ? feed->bytes[k - 1] : 0u;
  }
};

// mayHaveTaken as for Coder::Decide.
KRDX_QM_INLINE int DecodeThree(Coder& q, Context* nodes, bool& mayHaveTaken) {
  if (q.Decide(nodes[0], mayHaveTaken) != 0) return 2;
  return q.Decide(nodes[1], mayHaveTaken);
}

// The coarse levels' contexts: the subband model's three nodes, then the descendant model.
struct CoarseContexts {
  Context node[4];
};

// A symbol of the subband model: 0 positive, 1 negative, 2 zero-tree root, 3 isolated
// zero; node 0 decides {0, 1} against {2, 3}, then node 1 or node 2 decides within.
// When both decisions are the more probable one without renormalisation (the usual
// case, mostly a zero-tree root), A loses the two Qe and C stays below what is left:
// one comparison with A - Qe0 - Qe(the node node 0's MPS leads to) tells, since A - Qe0
// is then on its short path too. Held as 0, A = 0x10000 (a segment's first decision)
// takes the long way.
KRDX_QM_INLINE int DecodeFour(Coder& q, CoarseContexts& m) {
  const uint32_t mps0 = m.node[0].mps;
  const Context& second = m.node[1 + mps0];
  const int64_t after = static_cast<int64_t>(q.a) - static_cast<int64_t>(m.node[0].scaledQe) -
                        static_cast<int64_t>(second.scaledQe);
  if (KRDX_QM_LIKELY(after >= (int64_t{1} << 31) && static_cast<int64_t>(q.c) < after)) {
    q.a = static_cast<uint32_t>(after);
    return static_cast<int>(2 * mps0 + second.mps);
  }
  return q.Decide(m.node[0]) != 0 ? 2 + q.Decide(m.node[2]) : q.Decide(m.node[1]);
}

// A level's positions still to visit in one subband, in visiting order and grouped in
// lines: one column of the subband for subband 1, one row for subbands 2 and 3. A
// level has at most 64 lines (PW or PH over 2).
constexpr int kMaxLines = kMaxPadded;
constexpr int kMaxLevels = 15;  // beyond the format's 7, and shifts stay in range
struct OpenList {
  uint16_t* at = nullptr;
  int count = 0;
  int lines = 0;
  uint16_t lineEnd[kMaxLines];
};

// The reach bits (4 to 7) of a position's flags tell which of its children the pass
// reaches: in this order the children 2i, 2i + 1, 2i + PW and 2i + PW + 1.

// A significant coefficient of the current component: its magnitude so far and its sign,
// kept beside the list so that refinement and reordering never touch the plane.
struct Significant {
  uint32_t magnitude;
  uint16_t at;
  uint16_t negative;
};
static_assert(sizeof(Significant) == 8, "the reordering moves entries as 8-byte words");

// What a pass shares among its components: the flags, the fixed lists of the low band
// and of the top level, and the working storage, sized once.
struct PassData {
  bool usable = false;
  bool evenSized = false;  // sides multiples of 2^levels: a subband's lists stay in its band
  int width = 0;
  int levels = 0;
  std::unique_ptr<uint8_t[]> flagStorage;
  std::unique_ptr<uint16_t[]> positionStorage;
  std::unique_ptr<Significant[]> listStorage;
  // The flags, with kSignificant for the current component: each component's decode
  // takes its bits out again as it writes its significance map.
  uint8_t* work = nullptr;
  std::unique_ptr<Transitions> transitions;
  const uint16_t* lowBand = nullptr;  // in-pass positions of the low band, row by row
  int lowBandCount = 0;
  // The current component's low-band positions not yet significant, in the same order:
  // a low-band position is coded by the low-band pass alone, and stays significant.
  uint16_t* lowOpen = nullptr;
  int lowOpenCount = 0;
  OpenList top[3];   // positions of the top level that the pass reaches
  // Per subband and level below the top, the level's positions: each level keeps its own
  // list until the next plane rebuilds it, so that the plane's states can be told apart.
  OpenList open[3][kMaxLevels];
  int lowStop = 0;  // where the low band's pass stopped when the budget ran out
  int lowKept = 0;  // and how many of the positions before it it kept
  Significant* list = nullptr;
  Significant* scratch = nullptr;
};

// The pass flags of a plane: kInPass where the pass plane holds p, plus `extra`.
void MarkPass(const int32_t* __restrict plane, int32_t p, uint8_t extra, uint8_t* __restrict flags,
              std::size_t cells) {
  const uint8_t value = static_cast<uint8_t>(kInPass | extra);
  std::size_t i = 0;
#if KRDX_PHOTO_SSE2
  const __m128i wanted = _mm_set1_epi32(p);
  const __m128i bits = _mm_set1_epi8(static_cast<char>(value));
  for (; i + 16 <= cells; i += 16) {
    const __m128i* in = reinterpret_cast<const __m128i*>(plane + i);
    const __m128i low = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(in), wanted),
                                        _mm_cmpeq_epi32(_mm_loadu_si128(in + 1), wanted));
    const __m128i high = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(in + 2), wanted),
                                         _mm_cmpeq_epi32(_mm_loadu_si128(in + 3), wanted));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + i), _mm_and_si128(_mm_packs_epi16(low, high), bits));
  }
#endif
  for (; i < cells; ++i) flags[i] = plane[i] == p ? value : 0;
}

// Flags of the parents in columns c0 to c1 - 1 of one row at level 2 and up, from those
// of their children one level finer, which are final already (even-sized planes, where
// every child lies in its parent's subband). A child's reach bit is its subtree bit.
#if KRDX_PHOTO_SSE2
// Sixteen parents from column c on. A parent's kInPass bit is all it reads of its own
// flags, so doing columns twice gives the same flags.
inline void SetUpParents16(uint8_t* __restrict f, const uint8_t* __restrict upper,
                           const uint8_t* __restrict lower, int c) {
  const __m128i evenBytes = _mm_set1_epi16(0x00FF);
  const __m128i subtree = _mm_set1_epi8(static_cast<char>(kSubtree));
  const __m128i inPass = _mm_set1_epi8(static_cast<char>(kInPass));
  const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 2 * c));
  const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 2 * c + 16));
  const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 2 * c));
  const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 2 * c + 16));
  // The subtree bits of the four children of 16 parents, each child in its own vector.
  const __m128i s0 = _mm_and_si128(_mm_packus_epi16(_mm_and_si128(u0, evenBytes), _mm_and_si128(u1, evenBytes)), subtree);
  const __m128i s1 = _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(u0, 8), _mm_srli_epi16(u1, 8)), subtree);
  const __m128i s2 = _mm_and_si128(_mm_packus_epi16(_mm_and_si128(l0, evenBytes), _mm_and_si128(l1, evenBytes)), subtree);
  const __m128i s3 = _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(l0, 8), _mm_srli_epi16(l1, 8)), subtree);
  // Each byte holds 0 or 8, so the 16-bit shifts below never carry across bytes.
  const __m128i below = _mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3));
  const __m128i reach = _mm_or_si128(_mm_or_si128(_mm_add_epi8(s0, s0), _mm_slli_epi16(s1, 2)),
                                     _mm_or_si128(_mm_slli_epi16(s2, 3), _mm_slli_epi16(s3, 4)));
  const __m128i in = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + c)), inPass);
  const __m128i value = _mm_or_si128(_mm_or_si128(in, _mm_srli_epi16(below, 2)),
                                     _mm_or_si128(_mm_or_si128(_mm_slli_epi16(in, 3), below), reach));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f + c), value);
}
#endif

void SetUpParentRow(uint8_t* __restrict f, const uint8_t* __restrict upper, const uint8_t* __restrict lower,
                    int c0, int c1) {
  int c = c0;
#if KRDX_PHOTO_SSE2
  if (c1 - c0 >= 16) {
    for (; c + 16 <= c1; c += 16) SetUpParents16(f, upper, lower, c);
    if (c < c1) SetUpParents16(f, upper, lower, c1 - 16);  // the last columns, overlapping
    return;
  }
#endif
  for (; c < c1; ++c) {
    const unsigned a0 = upper[2 * c];
    const unsigned a1 = upper[2 * c + 1];
    const unsigned b0 = lower[2 * c];
    const unsigned b1 = lower[2 * c + 1];
    const unsigned reach = (a0 >> 3 & 1) | (a1 >> 2 & 2) | (b0 >> 1 & 4) | (b1 & 8);
    const unsigned below = (a0 | a1 | b0 | b1) & kSubtree;
    const unsigned in = f[c] & kInPass;
    f[c] = static_cast<uint8_t>(in | below >> 2 | in << 3 | below | reach << kChildShift);
  }
}

// An array of the pass from the decode's arena, or of its own when the arena has no room.
template <typename T>
T* PassArray(DecodeContext& ctx, std::unique_ptr<T[]>& own, std::size_t count) {
  static_assert(std::is_trivially_default_constructible<T>::value, "arena memory is not constructed");
  if (void* piece = ctx.arena.Take(count * sizeof(T))) return static_cast<T*>(piece);
  own.reset(new T[count]);
  return own.get();
}

// The sizes of the arrays SetUpPass takes, for a plane of `cells` positions whose low band
// has lowCells - 1 and each subband of level 1 subbandCells - 1.
std::size_t FlagCount(std::size_t cells) { return 2 * cells + 1; }
// Per subband: the top level's list, then one list per level below it, level l holding at
// most (PH >> l) x (PW >> l) positions plus one written past its end: over the levels
// fewer than two lists of level 1 and one spare per level.
std::size_t PositionCount(std::size_t lowCells, std::size_t subbandCells) {
  return 2 * lowCells + 9 * subbandCells + 3 * kMaxLevels;
}
std::size_t ListCount(std::size_t cells) { return 2 * cells + 1; }

void SetUpPass(DecodeContext& ctx, int p, PassData& pass) {
  const int width = ctx.PaddedWidth();
  const int height = ctx.PaddedHeight();
  const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  pass.width = width;
  pass.levels = ctx.Levels();
  pass.transitions.reset(new Transitions(ctx.table));

  uint8_t* __restrict flags = PassArray(ctx, pass.flagStorage, FlagCount(cells));
  pass.work = flags;
  // Planes whose sides are multiples of 2^L have the children of every subband
  // position in the same subband one level finer: the usual case, set up in one sweep
  // per level. Other sizes take the general way below.
  const bool evenSized = pass.levels < 16 && width % (1 << pass.levels) == 0 && height % (1 << pass.levels) == 0;
  pass.evenSized = evenSized;
  const int32_t* __restrict plane = ctx.pass.Data();
  if (evenSized) {
    // Every position as if at the finest level; the coarser ones are set up next, and
    // the low band's subtree bit is never read. Subband 1 of a level is the right half
    // of its first rows, subbands 2 and 3 make up the next rows.
    MarkPass(plane, p, kSubtree, flags, cells);
    for (int level = 2; level <= pass.levels; ++level) {
      const int rows = height >> level;
      const int cols = width >> level;
      for (int r = 0; r < 2 * rows; ++r) {
        const uint8_t* upper = flags + static_cast<std::size_t>(2 * r) * width;
        SetUpParentRow(flags + static_cast<std::size_t>(r) * width, upper, upper + width, r < rows ? cols : 0,
                       2 * cols);
      }
    }
  } else {
    MarkPass(plane, p, 0, flags, cells);
  }
  // Level by level upwards: a position's subtree bit covers the positions of its
  // subband and its descendants; positions outside every subband have none.
  for (int level = 1; level <= (evenSized ? 0 : pass.levels); ++level) {
    for (int s = 1; s <= 3; ++s) {
      const Band band = BandOf(ctx, level, s);
      const int offset[4] = {0, 1, width, width + 1};
      for (int r = band.row0; r < band.row0 + band.rows; ++r) {
        uint8_t* __restrict f = flags + static_cast<std::size_t>(r) * width;
        if (level == 1) {
          for (int c = band.col0; c < band.col0 + band.cols; ++c) {
            f[c] = static_cast<uint8_t>(f[c] | (f[c] & kInPass) << 3);
          }
          continue;
        }
        for (int c = band.col0; c < band.col0 + band.cols; ++c) {
          const int i = r * width + c;
          const uint8_t* child = flags + 2 * i;
          int below = 0;
          int reach = 0;
          for (int k = 0; k < 4; ++k) {
            const uint8_t cf = child[offset[k]];
            below |= cf;
            reach |= ((cf & (kInPass | kDescendantInPass)) != 0 ? 1 : 0) << k;
          }
          const int desc = (below & kSubtree) != 0 ? kDescendantInPass : 0;
          const int value = f[c] | desc;
          f[c] = static_cast<uint8_t>(value | ((value & (kInPass | kDescendantInPass)) != 0 ? kSubtree : 0) |
                                      reach << kChildShift);
        }
      }
    }
  }

  const std::size_t subbandCells =
      static_cast<std::size_t>(height >> 1) * static_cast<std::size_t>(width >> 1) + 1;
  const Band low = BandOf(ctx, pass.levels, 0);
  const std::size_t lowCells = static_cast<std::size_t>(low.rows) * static_cast<std::size_t>(low.cols) + 1;
  // Children of an odd-sized plane may lie outside their parent's subband: in a
  // position set up later, or in none at all, and such a position can be a parent in
  // turn. The reach bits are then taken again, from the final flags, for every
  // position whose children lie in the plane.
  if (!evenSized) {
    const int offset[4] = {0, 1, width, width + 1};
    for (int r = 0; r < height / 2; ++r) {
      for (int c = 0; c < width / 2; ++c) {
        const int i = r * width + c;
        int reach = 0;
        for (int k = 0; k < 4; ++k) {
          reach |= ((flags[2 * i + offset[k]] & (kInPass | kDescendantInPass)) != 0 ? 1 : 0) << k;
        }
        flags[i] = static_cast<uint8_t>((flags[i] & 0x0F) | reach << kChildShift);
      }
    }
  }

  uint16_t* positions = PassArray(ctx, pass.positionStorage, PositionCount(lowCells, subbandCells));
  uint16_t* lowBand = positions;
  positions += lowCells;
  int count = 0;
  for (int r = 0; r < low.rows; ++r) {
    for (int c = 0; c < low.cols; ++c) {
      const int i = r * width + c;
      lowBand[count] = static_cast<uint16_t>(i);
      count += flags[i] & kInPass;
    }
  }
  pass.lowBand = lowBand;
  pass.lowBandCount = count;
  pass.lowOpen = positions;
  positions += lowCells;
  for (int s = 0; s < 3; ++s) {
    pass.top[s].at = positions;
    positions += subbandCells;
    for (int level = 1; level < pass.levels; ++level) {
      pass.open[s][level].at = positions;
      positions += static_cast<std::size_t>(height >> level) * static_cast<std::size_t>(width >> level) + 1;
    }
  }
  if (pass.levels > 0) {
    for (int s = 1; s <= 3; ++s) {
      const Band band = BandOf(ctx, pass.levels, s);
      OpenList& top = pass.top[s - 1];
      const bool byColumn = s == 1;
      const int outer = byColumn ? band.cols : band.rows;
      const int inner = byColumn ? band.rows : band.cols;
      int n = 0;
      top.lines = 0;
      for (int a = 0; a < outer; ++a) {
        const int before = n;
        for (int b = 0; b < inner; ++b) {
          const int r = band.row0 + (byColumn ? b : a);
          const int c = band.col0 + (byColumn ? a : b);
          const int i = r * width + c;
          top.at[n] = static_cast<uint16_t>(i);
          n += (flags[i] & (kInPass | kDescendantInPass)) != 0 ? 1 : 0;
        }
        if (n > before) top.lineEnd[top.lines++] = static_cast<uint16_t>(n);
      }
      top.count = n;
    }
  }

  pass.list = PassArray(ctx, pass.listStorage, ListCount(cells));
  pass.scratch = pass.list + cells;
}

// The significance map from the flags, once a component is decoded: the positions
// marked significant are those of the list. The marks are taken out of the flags,
// which the next component finds as the pass set them up.
void MarkSignificance(uint8_t* __restrict significance, uint8_t* __restrict work, std::size_t cells) {
  static_assert(kSignificant == 4, "the flag is shifted down by 2");
  std::size_t i = 0;
#if KRDX_PHOTO_SSE2
  const __m128i one = _mm_set1_epi8(1);
  const __m128i others = _mm_set1_epi8(static_cast<char>(~kSignificant));
  for (; i + 64 <= cells; i += 64) {
    for (std::size_t k = 0; k < 64; k += 16) {
      __m128i* const at = reinterpret_cast<__m128i*>(work + i + k);
      const __m128i f = _mm_loadu_si128(at);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(significance + i + k), _mm_and_si128(_mm_srli_epi16(f, 2), one));
      _mm_storeu_si128(at, _mm_and_si128(f, others));
    }
  }
  for (; i + 16 <= cells; i += 16) {
    __m128i* const at = reinterpret_cast<__m128i*>(work + i);
    const __m128i f = _mm_loadu_si128(at);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(significance + i), _mm_and_si128(_mm_srli_epi16(f, 2), one));
    _mm_storeu_si128(at, _mm_and_si128(f, others));
  }
#endif
  for (; i < cells; ++i) {
    significance[i] = static_cast<uint8_t>(work[i] >> 2 & 1);
    work[i] = static_cast<uint8_t>(work[i] & ~kSignificant);
  }
}

// Every state "not coded", at the start of each plane. Plain 16-byte stores: at this
// size the C library's memset takes the string instructions, no faster here.
void ResetStates(uint8_t* __restrict states, std::size_t cells) {
  std::size_t i = 0;
#if KRDX_PHOTO_SSE2
  const __m128i notCoded = _mm_set1_epi8(static_cast<char>(kStateNotCoded));
  for (; i + 128 <= cells; i += 128) {
    for (std::size_t k = 0; k < 128; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(states + i + k), notCoded);
  }
  for (; i + 16 <= cells; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(states + i), notCoded);
#endif
  for (; i < cells; ++i) states[i] = kStateNotCoded;
}

// Where one component's decode writes: a local of the decoding function, so that with
// everything inlined its pointers stay in registers.
struct Cursor {
  uint8_t* work;
  uint8_t* states;
  int32_t* coefficients;
  Significant* listEnd;
  int64_t stop;  // budget check: exhausted once consumed exceeds it
  int* closures;  // ClearBelow's calls in the plane
};

KRDX_QM_INLINE bool Exhausted(const Coder& q, const Cursor& w) { return q.consumed > w.stop; }

KRDX_QM_INLINE void SetState(Cursor& w, int at, int state) {
  w.states[at] = static_cast<uint8_t>(state);
}

KRDX_QM_INLINE void BecomeSignificant(Cursor& w, int at, int symbol, uint32_t threshold) {
  w.work[at] = static_cast<uint8_t>(w.work[at] | kSignificant);
  *w.listEnd++ = Significant{threshold, static_cast<uint16_t>(at), static_cast<uint16_t>(symbol)};
}

// The states below a position that opened its children in the previous plane and does
// not now, written then and visited no more: its children the pass reaches, and below
// those that opened theirs too (coded 3 or 5 then, or significant). Rare: a closed
// position's descendants are usually closed already.
void ClearSubtree(const Cursor& w, int at, int level, int width) {
  if (level < 2) return;
  const unsigned f = w.work[at];
  const int child[4] = {2 * at, 2 * at + 1, 2 * at + width, 2 * at + width + 1};
  for (int k = 0; k < 4; ++k) {
    if ((f >> (kChildShift + k) & 1) == 0) continue;
    const int c = child[k];
    const unsigned before = w.states[c];
    w.states[c] = kStateNotCoded;
    if (before == kStateIsolatedZero || before == kStateOutsideSome || (w.work[c] & kSignificant) != 0) {
      ClearSubtree(w, c, level - 1, width);
    }
  }
}

// Rows of n = 2^k states "not coded" from `at` on, one store a row.
template <int kBytes>
KRDX_QM_INLINE void ClearRows(uint8_t* at, int rows, int width) {
  uint8_t ones[kBytes];
  std::memset(ones, kStateNotCoded, kBytes);
  for (int r = 0; r < rows; ++r, at += width) std::memcpy(at, ones, kBytes);
}

// On an even-sized plane the descendants of a position of row r and column c, k levels
// below it, are the square of side 2^k from row r x 2^k, column c x 2^k: cleared as
// squares, whatever the previous plane visited in them (the states there that it did not
// write are "not coded" already). Other planes follow the reach bits.
KRDX_NOINLINE void ClearBelow(const Cursor& w, int at, int level, int width, bool evenSized) {
  ++*w.closures;
  if (!evenSized || level > 7) {
    ClearSubtree(w, at, level, width);
    return;
  }
  const int r = at / width;
  const int c = at - r * width;
  for (int k = 1; k < level; ++k) {
    uint8_t* const corner = w.states + static_cast<std::size_t>(r << k) * width + (c << k);
    switch (k) {
      case 1: ClearRows<2>(corner, 2, width); break;
      case 2: ClearRows<4>(corner, 4, width); break;
      case 3: ClearRows<8>(corner, 8, width); break;
      case 4: ClearRows<16>(corner, 16, width); break;
      case 5: ClearRows<32>(corner, 32, width); break;
      default: ClearRows<64>(corner, 64, width); break;
    }
  }
}

// False when the budget ran out.
// The positions that stay insignificant are kept for the next plane's pass (on
// exhaustion the list no longer matters).
KRDX_QM_INLINE bool LowBandPass(Coder& q, Cursor& w, Models& m, PassData& pass, uint32_t threshold) {
  if (Exhausted(q, w)) {
    pass.lowStop = 0;
    pass.lowKept = 0;
    return false;
  }
  uint16_t* const open = pass.lowOpen;
  const uint16_t* const end = open + pass.lowOpenCount;
  uint16_t* kept = open;
  for (const uint16_t* next = open; next != end; ++next) {
    const int at = *next;
    bool mayHaveTaken = false;
    const int symbol = DecodeThree(q, m.lowBand, mayHaveTaken);
    if (mayHaveTaken && Exhausted(q, w)) {
      pass.lowStop = static_cast<int>(next - open);
      pass.lowKept = static_cast<int>(kept - open);
      return false;
    }
    SetState(w, at, symbol);
    if (symbol == kStateZeroTree) {
      w.coefficients[at] = 0;
      *kept++ = static_cast<uint16_t>(at);
    } else {
      BecomeSignificant(w, at, symbol, threshold);
    }
  }
  pass.lowOpenCount = static_cast<int>(kept - open);
  return true;
}

// What a subband's pass returns: kPassDone, or when the budget ran out, how many of its
// open positions it took (the next one's symbol not written).
constexpr int kPassDone = -1;

// The finest level's pass over its open positions of one subband.
KRDX_QM_INLINE int FinestPass(Coder& q, Cursor& w, Models& m, const OpenList& open, uint32_t threshold) {
  if (Exhausted(q, w)) return 0;
  const uint16_t* const end = open.at + open.count;
  for (const uint16_t* next = open.at; next != end; ++next) {
    const std::size_t at = *next;
    // Outside the pass nothing is coded here (an odd-sized plane can visit a coarser
    // level's position at the finest level).
    if ((w.work[at] & (kInPass | kSignificant)) != kInPass) continue;
    bool mayHaveTaken = false;
    const int symbol = DecodeThree(q, m.finest, mayHaveTaken);
    if (mayHaveTaken && Exhausted(q, w)) return static_cast<int>(next - open.at);
    SetState(w, at, symbol);
    if (symbol <= kStateNegative) BecomeSignificant(w, at, symbol, threshold);
  }
  return kPassDone;
}

// Above the finest level: the pass over a level's open positions of one subband, which
// opens the next level's positions as it goes. The children of every position but
// zero-tree roots and positions outside the pass whose descendants are all
// insignificant are opened, those the pass reaches: per line of parents first those on
// the first child line, then those on the second (subband 1 goes column by column,
// subbands 2 and 3 row by row). So a position with a zero-tree ancestor is never
// opened, and the zero-tree test costs nothing.
// The state map holds the previous plane's states until a position is coded again: a
// position closed now (zero-tree root, no descendant) that opened its children then
// clears the states below it, which this plane does not visit.
template <bool kByColumn>
KRDX_QM_INLINE int CoarsePass(Coder& q, Cursor& w, CoarseContexts* m, const OpenList& open, OpenList& next,
                              int width, int level, bool evenSized, uint32_t threshold) {
  if (Exhausted(q, w)) return 0;
  // Offsets from 2i of the children in visiting order, and their reach bits.
  const int offset1 = kByColumn ? width : 1;
  const int offset2 = kByColumn ? 1 : width;
  const int offset3 = width + 1;
  constexpr int bit1 = kChildShift + (kByColumn ? 2 : 1);
  constexpr int bit2 = kChildShift + (kByColumn ? 1 : 2);
  uint16_t second[2 * kMaxPadded + 1];  // a line's children on the second child line
  const uint16_t* position = open.at;
  uint16_t* out = next.at;
  int lines = 0;
  for (int line = 0; line < open.lines; ++line) {
    const uint16_t* const end = open.at + open.lineEnd[line];
    const uint16_t* const firstLine = out;
    uint16_t* secondEnd = second;
    for (; position != end; ++position) {
      const std::size_t at = *position;
      const unsigned f = w.work[at];
      if ((f & (kInPass | kSignificant)) == kInPass) {
        const int symbol = DecodeFour(q, *m);
        if (Exhausted(q, w)) return static_cast<int>(position - open.at);
        const unsigned before = w.states[at];
        SetState(w, at, symbol);
        if (symbol == kStateZeroTree) {  // by far the most frequent symbol
          if (before == kStateIsolatedZero) ClearBelow(w, at, level, width, evenSized);
          continue;
        }
        if (symbol <= kStateNegative) BecomeSignificant(w, at, symbol, threshold);
      } else if ((f & kInPass) == 0) {
        // Outside the pass: only positions with descendants in it are open. No budget
        // check follows this symbol.
        const int some = q.Decide(m->node[3]);
        const unsigned before = w.states[at];
        SetState(w, at, some != 0 ? kStateOutsideSome : kStateOutsideNone);
        if (some == 0) {
          if (before == kStateOutsideSome) ClearBelow(w, at, level, width, evenSized);
          continue;
        }
      }
      const int base = 2 * at;
      *out = static_cast<uint16_t>(base);
      out += (f >> kChildShift) & 1;
      *out = static_cast<uint16_t>(base + offset1);
      out += (f >> bit1) & 1;
      *secondEnd = static_cast<uint16_t>(base + offset2);
      secondEnd += (f >> bit2) & 1;
      *secondEnd = static_cast<uint16_t>(base + offset3);
      secondEnd += (f >> (kChildShift + 3)) & 1;
    }
    if (out != firstLine) next.lineEnd[lines++] = static_cast<uint16_t>(out - next.at);
    if (secondEnd != second) {
      for (const uint16_t* child = second; child != secondEnd; ++child) *out++ = *child;
      next.lineEnd[lines++] = static_cast<uint16_t>(out - next.at);
    }
  }
  next.count = static_cast<int>(out - next.at);
  next.lines = lines;
  return kPassDone;
}

// Each pass in a function of its own, working on local copies of the registers and
// the cursor: a loop this tight needs A, C, CT and its pointers in machine registers,
// which one function holding every pass could not give them.
template <typename Pass>
KRDX_QM_INLINE auto OnLocalCopies(Coder& q, Cursor& w, Pass pass) {
  Coder r = q;
  Cursor c = w;
  const auto done = pass(r, c);
  q = r;
  w = c;
  return done;
}

KRDX_NOINLINE int FinestPassApart(Coder& q, Cursor& w, Models& m, const OpenList& open, uint32_t threshold) {
  return OnLocalCopies(q, w, [&](Coder& r, Cursor& c) { return FinestPass(r, c, m, open, threshold); });
}

template <bool kByColumn>
KRDX_NOINLINE int CoarsePassApart(Coder& q, Cursor& w, Models& m, const OpenList& open, OpenList& next,
                                  int width, int level, bool evenSized, uint32_t threshold) {
  // The subband model's nodes and the descendant model in one local array, out of reach
  // of the stores to the planes. Reached through a pointer the compiler cannot see
  // through, they stay in memory, read by the instructions that use them, instead of
  // taking registers the loop needs.
  CoarseContexts local{{m.subband[0], m.subband[1], m.subband[2], m.descendant}};
  CoarseContexts* contexts = &local;
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+r"(contexts));
#endif
  const int done = OnLocalCopies(q, w, [&](Coder& r, Cursor& c) {
    return CoarsePass<kByColumn>(r, c, contexts, open, next, width, level, evenSized, threshold);
  });
  m.subband[0] = local.node[0];
  m.subband[1] = local.node[1];
  m.subband[2] = local.node[2];
  m.descendant = local.node[3];
  return done;
}

KRDX_NOINLINE bool LowBandPassApart(Coder& q, Cursor& w, Models& m, PassData& pass,
                                    uint32_t threshold) {
  return OnLocalCopies(q, w, [&](Coder& r, Cursor& c) { return LowBandPass(r, c, m, pass, threshold); });
}

// Refinement: every entry of the list is significant and in the pass, and those
// appended in this plane take the bit just below their threshold too. False when the
// budget ran out.
KRDX_NOINLINE bool RefinementPass(Coder& q, const Cursor& w, Models& m, Significant* list, int count,
                                  uint32_t bit) {
  Coder r = q;
  Context context = m.refinement;  // a local, so that stores to the list cannot touch it
  int k = 0;
  for (; k < count; ++k) {
    const uint32_t d = static_cast<uint32_t>(r.Decide(context));  // 0 or 1
    if (Exhausted(r, w)) break;
    list[k].magnitude |= (0u - d) & bit;
  }
  q = r;
  m.refinement = context;
  return k == count;
}

// Where a plane's passes stopped when the budget ran out: in the low band (level above
// the top), or in subband s of a level after `taken` of its open positions.
struct StopPoint {
  bool done;
  int level;
  int subband;
  int taken;
};

KRDX_QM_INLINE StopPoint SignificancePasses(Coder& q, Cursor& w, Models& m, PassData& pass, uint32_t threshold) {
  if (!LowBandPassApart(q, w, m, pass, threshold)) return StopPoint{false, pass.levels + 1, 0, pass.lowStop};
  for (int level = pass.levels; level >= 1; --level) {
    for (int s = 0; s < 3; ++s) {
      const OpenList& open = level == pass.levels ? pass.top[s] : pass.open[s][level];
      int taken;
      if (level == 1) {
        taken = FinestPassApart(q, w, m, open, threshold);
      } else {
        OpenList& next = pass.open[s][level - 1];
        taken = s == 0 ? CoarsePassApart<true>(q, w, m, open, next, pass.width, level, pass.evenSized, threshold)
                       : CoarsePassApart<false>(q, w, m, open, next, pass.width, level, pass.evenSized, threshold);
      }
      if (taken != kPassDone) return StopPoint{false, level, s, taken};
    }
  }
  return StopPoint{true, 0, 0, 0};
}

// Rows r0 to r1 - 1, columns c0 to c1 - 1 of the map "not coded".
void ClearBox(uint8_t* __restrict states, int width, int r0, int r1, int c0, int c1) {
  if (c0 == 0 && c1 == width) {
    ResetStates(states + static_cast<std::size_t>(r0) * width, static_cast<std::size_t>(r1 - r0) * width);
    return;
  }
  if (c1 <= c0) return;
  for (int r = r0; r < r1; ++r) {
    std::memset(states + static_cast<std::size_t>(r) * width + c0, kStateNotCoded, static_cast<std::size_t>(c1 - c0));
  }
}

// After a plane stopped by the budget on a plane that is not even-sized, where a level's
// list can hold positions of any band: the states of the positions the passes took put
// back into a cleared map. `copy` has room for the whole map.
void KeepTakenStates(uint8_t* __restrict states, const PassData& pass, const StopPoint& stop,
                     const Significant* added, const Significant* addedEnd, uint8_t* __restrict copy,
                     std::size_t cells) {
  std::memcpy(copy, states, cells);
  ResetStates(states, cells);
  auto keep = [&](const uint16_t* at, int count) {
    for (int k = 0; k < count; ++k) states[at[k]] = copy[at[k]];
  };
  for (const Significant* e = added; e != addedEnd; ++e) states[e->at] = copy[e->at];
  if (stop.level > pass.levels) {
    keep(pass.lowOpen, pass.lowKept);  // with those added, the low band's positions taken
    return;
  }
  keep(pass.lowOpen, pass.lowOpenCount);
  for (int level = pass.levels; level >= stop.level; --level) {
    for (int s = 0; s < 3; ++s) {
      const OpenList& open = level == pass.levels ? pass.top[s] : pass.open[s][level];
      if (level > stop.level || s < stop.subband) {
        keep(open.at, open.count);
      } else if (s == stop.subband) {
        keep(open.at, stop.taken);
      }
    }
  }
}

// After a plane stopped by the budget: the states its passes wrote kept, every other
// one "not coded", where the previous plane's states are left that this plane had not
// reached yet. Those lie in the lists still to be walked at the level where it stopped
// (at or above it, the passes cleared what they no longer visit) and anywhere at the
// finer levels, which lie outside rows x cols of the top left corner: the level's
// positions and the coarser ones lie in twice the level's band sides. On even-sized
// planes a subband's lists lie in its band, so the bands still to come are cleared as
// boxes, and the stopped one either by its positions still to come or as a box with the
// states taken so far put back, whichever touches fewer. `held` has room for a list.
// For even-sized planes only.
void ClearAfterStop(uint8_t* __restrict states, const PassData& pass, const StopPoint& stop, int height,
                    Significant* __restrict held) {
  const int width = pass.width;
  auto clear = [&](const uint16_t* at, const uint16_t* end) {
    for (; at < end; ++at) states[*at] = kStateNotCoded;
  };
  if (stop.level > pass.levels) {
    clear(pass.lowOpen + stop.taken, pass.lowOpen + pass.lowOpenCount);
    const int rows = height >> pass.levels;
    const int cols = width >> pass.levels;
    ClearBox(states, width, 0, rows, cols, width);
    ClearBox(states, width, rows, height, 0, width);
    return;
  }
  const int rows = height >> stop.level;
  const int cols = width >> stop.level;
  for (int s = stop.subband; s < 3; ++s) {
    const OpenList& open = stop.level == pass.levels ? pass.top[s] : pass.open[s][stop.level];
    const uint16_t* const from = open.at + (s == stop.subband ? stop.taken : 0);
    const uint16_t* const end = open.at + open.count;
    const int r0 = s == 0 ? 0 : rows;
    const int c0 = s == 1 ? 0 : cols;
    if (s == stop.subband && end - from > stop.taken) {
      Significant* kept = held;
      for (const uint16_t* at = open.at; at != from; ++at) *kept++ = Significant{states[*at], *at, 0};
      ClearBox(states, width, r0, r0 + rows, c0, c0 + cols);
      for (const Significant* e = held; e != kept; ++e) states[e->at] = static_cast<uint8_t>(e->magnitude);
    } else if (s == stop.subband) {
      clear(from, end);
    } else {
      ClearBox(states, width, r0, r0 + rows, c0, c0 + cols);
    }
  }
  ClearBox(states, width, 0, 2 * rows, 2 * cols, width);
  ClearBox(states, width, 2 * rows, height, 0, width);
}

// Entries [from, end) to `to`, one 8-byte word each (no call to the C library for the
// short runs).
inline Significant* MoveEntries(Significant* __restrict to, const Significant* from, const Significant* end) {
  for (; from != end; ++from, ++to) {
#if KRDX_PHOTO_SSE2
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
#else
    *to = *from;
#endif
  }
  return to;
}

// Refinement followed by the reordering, in one walk over the list: within each run of
// entries whose magnitudes agree in the bits of `selected` (bits the refinement leaves
// alone), the entries whose refinement bit came out 1 go straight to the run's front and
// the others wait in scratch until the run ends. The moves wait for no decision but
// their own, so they fill the time the chain of decisions leaves. When the budget runs
// out, the entries taken so far are put back in the places they came from (in some
// order: a list that is then discarded serves only the final stores) and the rest stay.
// False then.
KRDX_NOINLINE bool RefineAndReorder(Coder& q, const Cursor& w, Models& m, Significant* __restrict list, int count,
                                    Significant* __restrict scratch, uint32_t selected, uint32_t bit) {
  if (count <= 0) return true;
  Coder r = q;
  Context context = m.refinement;  // a local, so that stores to the list cannot touch it
  Significant* front = list;
  Significant* back = scratch;
  uint32_t key = list[0].magnitude & selected;
  bool done = true;
  for (int k = 0; k < count; ++k) {
    const uint32_t d = static_cast<uint32_t>(r.Decide(context));  // 0 or 1
    if (Exhausted(r, w)) {
      done = false;
      break;
    }
    uint64_t e;  // the entry moved as one 8-byte word
    std::memcpy(&e, &list[k], sizeof e);
    Significant entry;
    std::memcpy(&entry, &e, sizeof e);
    if ((entry.magnitude & selected) != key) {
      front = MoveEntries(front, scratch, back);
      back = scratch;
      key = entry.magnitude & selected;
    }
    entry.magnitude |= (0u - d) & bit;  // bits below `bit` x 2 are still 0: d is the new bit
    std::memcpy(front, &entry, sizeof entry);
    std::memcpy(back, &entry, sizeof entry);
    front += d;
    back += d ^ 1;
  }
  MoveEntries(front, scratch, back);
  q = r;
  m.refinement = context;
  return done;
}

// The decoder object's registers with the passes' feed.
Coder WithFeed(const QmRegisters& regs, const Feed* feed) {
  Coder q;
  q.a = regs.a;
  q.c = regs.c;
  q.ct = regs.ct;
  q.consumed = regs.consumed;
  q.feed = feed;
  return q;
}

// The bit-planes of one component in one pass, with its own copy of the registers.
// Returns the decoder's consumed count at the end.
int64_t DecodePlanes(Coder q, Cursor w, PassData& pass, int height, std::size_t cells, int topPlane,
                     int64_t* bitPlane) {
  Models m(*pass.transitions);
  Significant* const list = w.listEnd;
  std::copy(pass.lowBand, pass.lowBand + pass.lowBandCount, pass.lowOpen);
  pass.lowOpenCount = pass.lowBandCount;
  // Every plane starts with no state coded. The map is cleared once; after that a plane
  // finds the previous plane's states and writes over those of the positions it codes
  // again. Of the others, the positions that became significant then are in the list,
  // the ones no longer visited are cleared by the passes (ClearBelow).
  // A stream whose planes keep closing what the previous one opened (one of random
  // bits, say) clears more that way than by clearing the whole map: past a plane with
  // kClosuresBeforeSweep of them, every plane starts from a cleared map instead, in
  // which no state calls for a clearing.
  constexpr int kClosuresBeforeSweep = 24;
  Significant* added = list;
  int closures = 0;
  w.closures = &closures;
  bool sweep = false;
  for (int b = topPlane;;) {
    *bitPlane = b;
    const bool cleared = b == topPlane || sweep;  // DecodeComponent cleared the map for the first
    if (b != topPlane && sweep) {
      ResetStates(w.states, cells);
    } else {
      for (const Significant* e = added; e != w.listEnd; ++e) w.states[e->at] = kStateNotCoded;
    }
    added = w.listEnd;
    closures = 0;
    const uint32_t threshold = uint32_t{1} << b;
    const StopPoint stop = SignificancePasses(q, w, m, pass, threshold);
    if (!stop.done) {
      if (cleared) {
        // nothing left of an earlier plane
      } else if (pass.evenSized) {
        ClearAfterStop(w.states, pass, stop, height, pass.scratch);
      } else {
        KeepTakenStates(w.states, pass, stop, added, w.listEnd, reinterpret_cast<uint8_t*>(pass.scratch), cells);
      }
      break;
    }
    sweep = sweep || closures > kClosuresBeforeSweep;
    if (Exhausted(q, w)) break;
    const int count = static_cast<int>(w.listEnd - list);
    if (b > 0) {
      const uint32_t bit = uint32_t{1} << (b - 1);
      // The order after plane 1 serves no refinement: plane 0 has none.
      if (b > 1) {
        const uint64_t top = uint64_t{1} << (topPlane + 1);
        const uint32_t selected = static_cast<uint32_t>(top - (uint64_t{1} << b));
        if (!RefineAndReorder(q, w, m, list, count, pass.scratch, selected, bit)) break;
      } else if (!RefinementPass(q, w, m, list, count, bit)) {
        break;
      }
    }
    --b;
    if (b < 0) break;
  }
  // A list that is then discarded is not reordered: that would change nothing.
  // The sign applied without a branch: signs are as good as random.
  for (const Significant* e = list; e != w.listEnd; ++e) {
    const uint32_t sign = 0u - static_cast<uint32_t>(e->negative);  // negative is 0 or 1
    w.coefficients[e->at] = static_cast<int32_t>((e->magnitude ^ sign) - sign);
  }
  return q.consumed;
}

void DecodeComponent(DecodeContext& ctx, ComponentRecord& component, PassData& pass, int64_t budget) {
  const int topPlane = std::min<int>(ReadStreamByte(ctx), kMaxBitPlane);
  const int64_t length = budget - 1;
  // Choice: the budget never reaches past the working stream's end, so a photo that
  // claims more bytes than it has stops two zero bytes after its real data.
  const int64_t inStream = StageSegment(ctx, length);
  const BudgetTracker tracker{std::min(length, inStream), length > 0, false};
  QmDecoder decoder(ctx.table, &ctx.stagingReader);
  const std::size_t cells = static_cast<std::size_t>(ctx.PaddedHeight()) * static_cast<std::size_t>(ctx.PaddedWidth());
  // Choice: a segment without its marker decodes nothing; its coefficients stay as
  // they are and the next component starts after the segment as usual.
  if (!pass.usable || !decoder.Init(length)) {
    component.significance.Fill(0);
    return;
  }
  ResetStates(component.stateMap.Data(), cells);
  // The tracker's check as one comparison: consumed only grows, so once over the
  // length it stays over, and an inactive tracker never fires.
  const int64_t stop = tracker.active ? tracker.length : std::numeric_limits<int64_t>::max();
  const Cursor w{pass.work, component.stateMap.Data(), component.coefficients.Data(), pass.list, stop, nullptr};
  const QmRegisters regs = decoder.Registers();
  const int64_t size = static_cast<int64_t>(ctx.stagingReader.size);
  const Feed feed{ctx.stagingReader.bytes, std::min(regs.limit, size + 1)};
  const int64_t consumed = DecodePlanes(WithFeed(regs, &feed), w, pass, ctx.PaddedHeight(), cells, topPlane,
                                        &component.bitPlane);
  MarkSignificance(component.significance.Data(), pass.work, cells);
  // The staging position as the decoder object's own reads would have left it: one
  // byte taken for each consumed count below the segment's length.
  ctx.stagingReader.readPosition =
      static_cast<uint32_t>(1 + std::max<int64_t>(0, std::min(consumed, regs.limit - 1) - 1));
}

}  // namespace

void ReorderList(SignificanceList& list, const Plane<int32_t>& coefficients, int bitPlane) {
  const int64_t top = list.planes;  // N + 1
  const int64_t selected = (int64_t{1} << top) - (int64_t{1} << bitPlane);
  const int64_t bit = int64_t{1} << (bitPlane - 1);
  auto magnitude = [&](const SignificanceList::Entry& e) {
    return Magnitude(coefficients(e.row, e.col));
  };
  auto& entries = list.entries;
  std::vector<SignificanceList::Entry> scratch;
  scratch.reserve(entries.size());
  std::size_t i = 0;
  while (i < entries.size()) {
    const int64_t key = magnitude(entries[i]) & selected;
    std::size_t j = i + 1;
    while (j < entries.size() && (magnitude(entries[j]) & selected) == key) ++j;
    scratch.clear();
    std::size_t front = i;
    for (std::size_t k = i; k < j; ++k) {
      if ((magnitude(entries[k]) & bit) != 0) {
        entries[front++] = entries[k];
      } else {
        scratch.push_back(entries[k]);
      }
    }
    std::copy(scratch.begin(), scratch.end(), entries.begin() + static_cast<std::ptrdiff_t>(front));
    i = j;
  }
}

void DecodePass(DecodeContext& ctx, int passNumber) {
  ctx.passNumber = passNumber;
  const PassBudgets budgets = ComputeBudgets(ReadStreamInt32(ctx));
  PassData pass;
  // Choice: positions are held in 16 bits and a level's lines are bounded by the
  // format's largest plane (128 x 128); a context beyond it, which only a hand-made one
  // can be, has its segments passed over as if they had no marker.
  pass.usable = ctx.PaddedWidth() >= 0 && ctx.PaddedWidth() <= kMaxPadded && ctx.PaddedHeight() >= 0 &&
                ctx.PaddedHeight() <= kMaxPadded && ctx.Levels() >= 0 && ctx.Levels() <= kMaxLevels;
  if (pass.usable) SetUpPass(ctx, passNumber, pass);
  const int count = static_cast<int>(std::min<int64_t>(ctx.componentCount, kComponents));
  for (int c = 0; c < count; ++c) DecodeComponent(ctx, ctx.components[c], pass, budgets.bytes[c]);
}

std::size_t PassArenaBytes(int rows, int cols) {
  const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // The low band is at most the whole plane (no levels), a subband of level 1 a quarter.
  const std::size_t subbandCells = cells / 4 + 1;
  return DecodeArena::Footprint(FlagCount(cells)) +
         DecodeArena::Footprint(PositionCount(cells + 1, subbandCells) * sizeof(uint16_t)) +
         DecodeArena::Footprint(ListCount(cells) * sizeof(Significant));
}

void DecodeCoefficients(DecodeContext& ctx) {
  DecodePass(ctx, 1);
  if (ctx.shapeMode == 2) DecodePass(ctx, 2);
}

}  // namespace wlt
}  // namespace krdx
