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

// For each subband position of level 2 and up: 1 when a descendant belongs to pass p.
Plane<uint8_t> DescendantMap(const DecodeContext& ctx, int p) {
  Plane<uint8_t> descendants;
  Plane<uint8_t> subtree;  // the position or one of its descendants belongs to pass p
  descendants.Allocate(ctx.PaddedHeight(), ctx.PaddedWidth());
  subtree.Allocate(ctx.PaddedHeight(), ctx.PaddedWidth());
  for (int level = 1; level <= ctx.Levels(); ++level) {
    for (int s = 1; s <= 3; ++s) {
      const Band band = BandOf(ctx, level, s);
      for (int r = band.row0; r < band.row0 + band.rows; ++r) {
        for (int c = band.col0; c < band.col0 + band.cols; ++c) {
          uint8_t below = 0;
          if (level > 1) {
            below = subtree(2 * r, 2 * c) | subtree(2 * r, 2 * c + 1) |
                    subtree(2 * r + 1, 2 * c) | subtree(2 * r + 1, 2 * c + 1);
          }
          descendants(r, c) = below;
          subtree(r, c) = static_cast<uint8_t>(below | (ctx.pass(r, c) == p ? 1 : 0));
        }
      }
    }
  }
  return descendants;
}

// The bit-planes of one component in one pass.
class ComponentPass {
 public:
  ComponentPass(const DecodeContext& ctx, ComponentRecord& component, ComponentModels& models,
                const Plane<uint8_t>& descendants, int passNumber, QmDecoder& decoder,
                BudgetTracker& tracker, SignificanceList& list)
      : ctx_(ctx), component_(component), models_(models), descendants_(descendants),
        pass_(passNumber), decoder_(decoder), tracker_(tracker), list_(list) {}

  void Run(int topPlane) {
    for (int b = topPlane;;) {
      component_.bitPlane = b;
      component_.stateMap.Fill(kStateNotCoded);
      if (!Exhausted()) SignificancePasses(b);
      RefinementPass(b);
      if (b > 0) ReorderList(list_, component_.coefficients, b);
      --b;
      if (Exhausted() || b < 0) break;
    }
  }

 private:
  bool Exhausted() { return tracker_.Check(decoder_); }
  bool InPass(int r, int c) const { return ctx_.pass(r, c) == pass_; }

  void SignificancePasses(int b) {
    LowBandPass(b);
    for (int level = ctx_.Levels(); level >= 1; --level) {
      for (int s = 1; s <= 3; ++s) SubbandPass(level, s, b);
    }
  }

  void BecomeSignificant(int r, int c, int symbol, int b) {
    const int32_t threshold = int32_t{1} << b;
    component_.coefficients(r, c) = symbol == kStatePositive ? threshold : -threshold;
    component_.significance(r, c) = 1;
    list_.entries.push_back(SignificanceList::Entry{static_cast<int16_t>(r),
                                                    static_cast<int16_t>(c)});
  }

  void LowBandPass(int b) {
    if (Exhausted()) return;
    const Band band = BandOf(ctx_, ctx_.Levels(), 0);
    for (int r = 0; r < band.rows; ++r) {
      for (int c = 0; c < band.cols; ++c) {
        if (!InPass(r, c) || component_.significance(r, c) != 0) continue;
        const int symbol = decoder_.DecodeSymbol(models_.lowBand);
        if (Exhausted()) return;
        component_.stateMap(r, c) = static_cast<uint8_t>(symbol);
        if (symbol == 2) {
          component_.coefficients(r, c) = 0;
        } else {
          BecomeSignificant(r, c, symbol, b);
        }
      }
    }
  }

  bool HasZeroTreeAncestor(int level, int r, int c) const {
    for (int l = level + 1; l <= ctx_.Levels(); ++l) {
      r >>= 1;
      c >>= 1;
      const uint8_t state = component_.stateMap(r, c);
      if (state == kStateZeroTree || state == kStateOutsideNone) return true;
      if (state != kStateNotCoded) return false;
    }
    return false;
  }

  // False when the budget ran out at this position.
  bool VisitPosition(int level, int r, int c, int b) {
    const bool belowTop = level < ctx_.Levels();
    if (InPass(r, c)) {
      if (belowTop && HasZeroTreeAncestor(level, r, c)) return true;
      if (component_.significance(r, c) != 0) return true;
      SymbolModel& model = level == 1 ? models_.finest : models_.subband;
      const int symbol = decoder_.DecodeSymbol(model);
      if (Exhausted()) return false;
      component_.stateMap(r, c) = static_cast<uint8_t>(symbol);
      if (symbol <= 1) BecomeSignificant(r, c, symbol, b);
      return true;
    }
    if (level == 1) return true;  // outside the pass at the finest level: nothing coded
    if (belowTop && HasZeroTreeAncestor(level, r, c)) return true;
    if (descendants_(r, c) != 0) {
      const int symbol = decoder_.DecodeSymbol(models_.descendant);
      component_.stateMap(r, c) = symbol == 1 ? kStateOutsideSome : kStateOutsideNone;
    }
    return true;
  }

  // Subband 1 goes column by column, subbands 2 and 3 row by row.
  void SubbandPass(int level, int s, int b) {
    if (Exhausted()) return;
    const Band band = BandOf(ctx_, level, s);
    const bool byColumn = s == 1;
    const int outer = byColumn ? band.cols : band.rows;
    const int inner = byColumn ? band.rows : band.cols;
    for (int i = 0; i < outer; ++i) {
      for (int j = 0; j < inner; ++j) {
        const int r = band.row0 + (byColumn ? j : i);
        const int c = band.col0 + (byColumn ? i : j);
        if (!VisitPosition(level, r, c, b)) return;
      }
    }
  }

  void RefinementPass(int b) {
    if (Exhausted() || b <= 0) return;
    const int64_t bit = int64_t{1} << (b - 1);
    for (const SignificanceList::Entry& e : list_.entries) {
      if (component_.significance(e.row, e.col) == 0 || !InPass(e.row, e.col)) continue;
      int32_t& coefficient = component_.coefficients(e.row, e.col);
      int64_t m = Magnitude(coefficient);
      if (decoder_.DecodeSymbol(models_.refinement) == 1) m |= bit;
      if (Exhausted()) return;
      coefficient = static_cast<int32_t>(coefficient < 0 ? -m : m);
    }
  }

  const DecodeContext& ctx_;
  ComponentRecord& component_;
  ComponentModels& models_;
  const Plane<uint8_t>& descendants_;
  int pass_;
  QmDecoder& decoder_;
  BudgetTracker& tracker_;
  SignificanceList& list_;
};

void DecodeComponent(DecodeContext& ctx, ComponentRecord& component, ComponentModels& models,
                     const Plane<uint8_t>& descendants, int64_t budget) {
  component.significance.Fill(0);
  const int topPlane = std::min<int>(ReadStreamByte(ctx), kMaxBitPlane);
  const int64_t length = budget - 1;
  SignificanceList list;
  list.entries.reserve(static_cast<std::size_t>(ctx.paddedHeight * ctx.paddedWidth));
  list.planes = topPlane + 1;
  // Choice: the budget never reaches past the working stream's end, so a photo that
  // claims more bytes than it has stops two zero bytes after its real data.
  const int64_t inStream = StageSegment(ctx, length);
  BudgetTracker tracker{std::min(length, inStream), length > 0, false};
  QmDecoder decoder(ctx.table, &ctx.stagingReader);
  // Choice: a segment without its marker decodes nothing; its coefficients stay as
  // they are and the next component starts after the segment as usual.
  if (!decoder.Init(length)) return;
  ComponentPass(ctx, component, models, descendants, static_cast<int>(ctx.passNumber), decoder,
                tracker, list)
      .Run(topPlane);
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
  const Plane<uint8_t> descendants = DescendantMap(ctx, passNumber);
  const int count = static_cast<int>(std::min<int64_t>(ctx.componentCount, kComponents));
  for (int c = 0; c < count; ++c) {
    DecodeComponent(ctx, ctx.components[c], models[c], descendants, budgets.bytes[c]);
  }
}

void DecodeCoefficients(DecodeContext& ctx) {
  DecodePass(ctx, 1);
  if (ctx.shapeMode == 2) DecodePass(ctx, 2);
}

}  // namespace wlt
}  // namespace krdx
