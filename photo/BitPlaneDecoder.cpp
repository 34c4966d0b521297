#include "photo/BitPlaneDecoder.h"

#include <algorithm>
#include <cstdlib>

namespace krdx {
namespace wlt {

namespace {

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

constexpr uint8_t kInPass = 1;
constexpr uint8_t kDescendantInPass = 2;

// Per position: kInPass when the pass codes it, kDescendantInPass when (at level 2 and
// up) one of its descendants belongs to the pass. Fixed for the whole pass.
Plane<uint8_t> PassFlags(const DecodeContext& ctx, int p) {
  Plane<uint8_t> flags;
  Plane<uint8_t> subtree;  // the position or one of its descendants belongs to pass p
  flags.Allocate(ctx.PaddedHeight(), ctx.PaddedWidth());
  subtree.Allocate(ctx.PaddedHeight(), ctx.PaddedWidth());
  const std::size_t cells = static_cast<std::size_t>(ctx.PaddedHeight()) * ctx.PaddedWidth();
  {
    const int32_t* __restrict pass = ctx.pass.Data();
    uint8_t* __restrict out = flags.Data();
    for (std::size_t i = 0; i < cells; ++i) out[i] = pass[i] == p ? kInPass : 0;
  }
  const int width = ctx.PaddedWidth();
  for (int level = 1; level <= ctx.Levels(); ++level) {
    for (int s = 1; s <= 3; ++s) {
      const Band band = BandOf(ctx, level, s);
      for (int r = band.row0; r < band.row0 + band.rows; ++r) {
        uint8_t* __restrict f = flags.Row(r);
        uint8_t* __restrict t = subtree.Row(r);
        if (level == 1) {
          for (int c = band.col0; c < band.col0 + band.cols; ++c) t[c] = f[c] & kInPass;
          continue;
        }
        const uint8_t* __restrict upper = subtree.Row(2 * r);
        const uint8_t* __restrict lower = upper + width;
        for (int c = band.col0; c < band.col0 + band.cols; ++c) {
          const uint8_t below = upper[2 * c] | upper[2 * c + 1] | lower[2 * c] | lower[2 * c + 1];
          f[c] = static_cast<uint8_t>(f[c] | (below != 0 ? kDescendantInPass : 0));
          t[c] = static_cast<uint8_t>(below | (f[c] & kInPass));
        }
      }
    }
  }
  return flags;
}

struct Position {
  int16_t row;
  int16_t col;
};

// Sized once for the largest subband; count says how many entries are in use.
struct OpenList {
  std::vector<Position> items;
  std::size_t count = 0;
  void Add(int r, int c) { items[count++] = Position{static_cast<int16_t>(r), static_cast<int16_t>(c)}; }
};

// Working lists of a pass, shared by its components: the positions of the current
// level to visit per subband, and room to build the next level's.
struct OpenLists {
  OpenList subband[3];
  OpenList children;
  std::vector<int32_t> coded;
  explicit OpenLists(const DecodeContext& ctx) {
    coded.reserve(static_cast<std::size_t>(ctx.paddedHeight * ctx.paddedWidth));
    const std::size_t largest = static_cast<std::size_t>(ctx.paddedHeight * ctx.paddedWidth / 4 + 1);
    for (OpenList& open : subband) open.items.resize(largest);
    children.items.resize(largest);
  }
};

// The bit-planes of one component in one pass.
class ComponentPass {
 public:
  ComponentPass(const DecodeContext& ctx, ComponentRecord& component, ComponentModels& models,
                const Plane<uint8_t>& flags, QmDecoder& decoder, BudgetTracker& tracker,
                SignificanceList& list, OpenLists& lists)
      : ctx_(ctx), component_(component), models_(models), decoder_(decoder),
        tracker_(tracker), list_(list), open_(lists.subband), children_(lists.children),
        coded_(lists.coded), width_(component.stateMap.Cols()), states_(component.stateMap.Data()),
        significance_(component.significance.Data()), coefficients_(component.coefficients.Data()),
        passFlags_(flags.Data()) {}

  void Run(int topPlane) {
    for (int b = topPlane;;) {
      component_.bitPlane = b;
      ResetStates(b == topPlane);
      if (!Exhausted()) SignificancePasses(b);
      RefinementPass(b);
      if (b > 0) ReorderList(list_, component_.coefficients, b);
      --b;
      if (Exhausted() || b < 0) break;
    }
  }

 private:
  bool Exhausted() { return tracker_.Check(decoder_); }

  // Every plane starts with no state coded. After the first fill only the positions
  // coded in the plane before can hold a state, so only they are reset.
  void ResetStates(bool first) {
    if (first) {
      component_.stateMap.Fill(kStateNotCoded);
    } else {
      for (const int32_t at : coded_) states_[at] = kStateNotCoded;
    }
    coded_.clear();
  }

  void SetState(int r, int c, uint8_t state) {
    const int at = At(r, c);
    states_[at] = state;
    coded_.push_back(at);
  }
  bool InPass(int r, int c) const { return (passFlags_[At(r, c)] & kInPass) != 0; }

  void SignificancePasses(int b) {
    LowBandPass(b);
    if (ctx_.Levels() == 0) return;  // no subbands
    for (int s = 1; s <= 3; ++s) TopLevelPositions(s);
    for (int level = ctx_.Levels(); level >= 1; --level) {
      for (int s = 1; s <= 3; ++s) {
        SubbandPass(level, s, b);
        if (level > 1) OpenChildren(s);
      }
    }
  }

  void BecomeSignificant(int r, int c, int symbol, int b) {
    const int32_t threshold = int32_t{1} << b;
    coefficients_[At(r, c)] = symbol == kStatePositive ? threshold : -threshold;
    significance_[At(r, c)] = 1;
    list_.entries.push_back(SignificanceList::Entry{static_cast<int16_t>(r),
                                                    static_cast<int16_t>(c)});
  }

  void LowBandPass(int b) {
    if (Exhausted()) return;
    const Band band = BandOf(ctx_, ctx_.Levels(), 0);
    for (int r = 0; r < band.rows; ++r) {
      for (int c = 0; c < band.cols; ++c) {
        if (!InPass(r, c) || significance_[At(r, c)] != 0) continue;
        const int symbol = decoder_.DecodeSymbol(models_.lowBand);
        if (Exhausted()) return;
        SetState(r, c, static_cast<uint8_t>(symbol));
        if (symbol == 2) {
          coefficients_[At(r, c)] = 0;
        } else {
          BecomeSignificant(r, c, symbol, b);
        }
      }
    }
  }

  // A position has a zero-tree ancestor when the first of its ancestors (below the top
  // level) that was coded in this plane has state 2 or 4. So the positions of a level
  // that no zero tree covers are exactly the children of the open positions one level
  // up whose own state is neither 2 nor 4; only those are visited, in the subband's
  // order, and nothing is lost: a covered position consumes no symbol and changes no
  // state.
  // Positions neither in the pass nor above one of it consume nothing, nor do theirs.
  bool Reaches(int r, int c) const { return (passFlags_[At(r, c)] & (kInPass | kDescendantInPass)) != 0; }

  // Subband 1 goes column by column, subbands 2 and 3 row by row.
  void TopLevelPositions(int s) {
    const Band band = BandOf(ctx_, ctx_.Levels(), s);
    OpenList& open = open_[s - 1];
    open.count = 0;
    const bool byColumn = s == 1;
    const int outer = byColumn ? band.cols : band.rows;
    const int inner = byColumn ? band.rows : band.cols;
    for (int i = 0; i < outer; ++i) {
      for (int j = 0; j < inner; ++j) {
        const int r = band.row0 + (byColumn ? j : i);
        const int c = band.col0 + (byColumn ? i : j);
        if (Reaches(r, c)) open.Add(r, c);
      }
    }
  }

  // The open positions of the next finer level, from this level's open positions (in
  // their visiting order, grouped by column for subband 1 and by row otherwise).
  void OpenChildren(int s) {
    const bool byColumn = s == 1;
    OpenList& open = open_[s - 1];
    const Position* items = open.items.data();
    children_.count = 0;
    std::size_t first = 0;
    while (first < open.count) {
      std::size_t end = first;
      const int16_t line = byColumn ? items[first].col : items[first].row;
      while (end < open.count && (byColumn ? items[end].col : items[end].row) == line) ++end;
      for (int half = 0; half < 2; ++half) {
        for (std::size_t k = first; k < end; ++k) {
          const uint8_t state = states_[At(items[k].row, items[k].col)];
          if (state == kStateZeroTree || state == kStateOutsideNone) continue;
          const int r = 2 * items[k].row + (byColumn ? 0 : half);
          const int c = 2 * items[k].col + (byColumn ? half : 0);
          if (Reaches(r, c)) children_.Add(r, c);
          const int r2 = byColumn ? r + 1 : r;
          const int c2 = byColumn ? c : c + 1;
          if (Reaches(r2, c2)) children_.Add(r2, c2);
        }
      }
      first = end;
    }
    std::swap(open, children_);
  }

  // False when the budget ran out at this position.
  bool VisitPosition(int level, int r, int c, int b) {
    if (InPass(r, c)) {
      if (significance_[At(r, c)] != 0) return true;
      SymbolModel& model = level == 1 ? models_.finest : models_.subband;
      const int symbol = decoder_.DecodeSymbol(model);
      if (Exhausted()) return false;
      SetState(r, c, static_cast<uint8_t>(symbol));
      if (symbol <= 1) BecomeSignificant(r, c, symbol, b);
      return true;
    }
    // Outside the pass: at the finest level nothing is coded.
    if (level > 1 && (passFlags_[At(r, c)] & kDescendantInPass) != 0) {
      const int symbol = decoder_.DecodeSymbol(models_.descendant);
      SetState(r, c, symbol == 1 ? kStateOutsideSome : kStateOutsideNone);
    }
    return true;
  }

  void SubbandPass(int level, int s, int b) {
    if (Exhausted()) return;
    const OpenList& open = open_[s - 1];
    for (std::size_t k = 0; k < open.count; ++k) {
      if (!VisitPosition(level, open.items[k].row, open.items[k].col, b)) return;
    }
  }

  void RefinementPass(int b) {
    if (Exhausted() || b <= 0) return;
    const int64_t bit = int64_t{1} << (b - 1);
    for (const SignificanceList::Entry& e : list_.entries) {
      const int at = At(e.row, e.col);
      if (significance_[at] == 0 || (passFlags_[at] & kInPass) == 0) continue;
      int32_t& coefficient = coefficients_[at];
      int64_t m = Magnitude(coefficient);
      if (decoder_.DecodeSymbol(models_.refinement) == 1) m |= bit;
      if (Exhausted()) return;
      coefficient = static_cast<int32_t>(coefficient < 0 ? -m : m);
    }
  }

  const DecodeContext& ctx_;
  ComponentRecord& component_;
  ComponentModels& models_;
  QmDecoder& decoder_;
  BudgetTracker& tracker_;
  SignificanceList& list_;
  OpenList* open_;  // per subband: positions of the current level to visit
  OpenList& children_;
  std::vector<int32_t>& coded_;  // positions given a state in the current plane
  // The planes as flat arrays (row r, column c at r x width + c): the accessors of the
  // hot loops without the planes' own bookkeeping.
  const int width_;
  uint8_t* const states_;
  uint8_t* const significance_;
  int32_t* const coefficients_;
  const uint8_t* const passFlags_;
  int At(int r, int c) const { return r * width_ + c; }
};

void DecodeComponent(DecodeContext& ctx, ComponentRecord& component, ComponentModels& models,
                     const Plane<uint8_t>& flags, OpenLists& lists, SignificanceList& list,
                     int64_t budget) {
  component.significance.Fill(0);
  const int topPlane = std::min<int>(ReadStreamByte(ctx), kMaxBitPlane);
  const int64_t length = budget - 1;
  list.entries.clear();
  list.planes = topPlane + 1;
  // Choice: the budget never reaches past the working stream's end, so a photo that
  // claims more bytes than it has stops two zero bytes after its real data.
  const int64_t inStream = StageSegment(ctx, length);
  BudgetTracker tracker{std::min(length, inStream), length > 0, false};
  QmDecoder decoder(ctx.table, &ctx.stagingReader);
  // Choice: a segment without its marker decodes nothing; its coefficients stay as
  // they are and the next component starts after the segment as usual.
  if (!decoder.Init(length)) return;
  ComponentPass(ctx, component, models, flags, decoder, tracker, list, lists).Run(topPlane);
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
  ComponentModels models[kComponents];
  const PassBudgets budgets = ComputeBudgets(ReadStreamInt32(ctx));
  const Plane<uint8_t> flags = PassFlags(ctx, passNumber);
  OpenLists lists(ctx);
  SignificanceList list;  // one at a time: each component starts it empty
  list.entries.reserve(static_cast<std::size_t>(ctx.paddedHeight * ctx.paddedWidth));
  const int count = static_cast<int>(std::min<int64_t>(ctx.componentCount, kComponents));
  for (int c = 0; c < count; ++c) {
    DecodeComponent(ctx, ctx.components[c], models[c], flags, lists, list, budgets.bytes[c]);
  }
}

void DecodeCoefficients(DecodeContext& ctx) {
  DecodePass(ctx, 1);
  if (ctx.shapeMode == 2) DecodePass(ctx, 2);
}

}  // namespace wlt
}  // namespace krdx
