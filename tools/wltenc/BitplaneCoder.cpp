/*
 * Codes the wavelet coefficients of one pass as an embedded bit-plane stream and fits it into a
 * segment of fixed length. Walker visits the coefficients from the highest plane down, sends
 * significance symbols and refinement bits through adaptive models, and tracks what a decoder
 * would know after each symbol. ReplaySegment decodes a segment to count the symbols that fit its
 * budget. FitComponent alternates the two, replacing the tail with null symbols, until the replay
 * agrees with the walk. Encoder and replay must use the same models in the same order.
 */
#include "BitplaneCoder.h"

#include <algorithm>
#include <cstdlib>

#include "QmCoder.h"

namespace krdx::wltenc {

// Indexed by the model constants, so the order must match them. Three symbols are positive,
// negative and insignificant; the model with four adds the isolated zero; the models with two
// carry yes-or-no answers.
const int kModelSymbols[kModelCount] = {3, 4, 3, 2, 2};

namespace {

// Symbols 0 and 1 mean newly significant, positive and negative, and are stored in state_ as they
// are, so these markers must stay clear of both.
constexpr uint8_t kNotCoded = 255;
constexpr uint8_t kZeroTreeRoot = 2;  // also "insignificant" in the low band and finest level
constexpr uint8_t kIsolatedZero = 3;
constexpr uint8_t kNoDescendants = 4;
constexpr uint8_t kSomeDescendants = 5;

// Serves for one walk only: Run moves its results out of the members.
class Walker {
 public:
  Walker(const ComponentInput& in, int64_t realSymbols, size_t byteCap)
      : g_(in.geometry),
        coef_(*in.coefficients),
        pass_(*in.passPlane),
        p_(in.pass),
        n_(in.bitPlanes),
        realLimit_(realSymbols),
        cap_(byteCap),
        size_(static_cast<size_t>(g_.Size())),
        mag_(size_),
        sig_(size_, 0),
        state_(size_, kNotCoded),
        recon_(size_, 0),
        hasDesc_(size_, 0),
        maxDesc_(size_, 0),
        precision_(size_, -1) {
    // Magnitudes are clamped to what planes n_ to 0 can express; with n_ = 3 the top is 15, so a
    // 20 is coded as 15.
    const int64_t top = (int64_t{1} << (n_ + 1)) - 1;
    for (size_t i = 0; i < size_; ++i) {
      mag_[i] = static_cast<int32_t>(std::min<int64_t>(std::llabs(coef_[i]), top));
    }
    for (int m = 0; m < kModelCount; ++m) models_.emplace_back(kModelSymbols[m]);
    // Which positions have descendants in this pass, finest levels first.
    for (int l = 2; l <= g_.levels; ++l) {
      ForSubbandPositions(l, [&](int r, int c) {
        uint8_t any = 0;
        ForChildren(r, c, [&](size_t ch) { any |= (InPass(ch) || hasDesc_[ch]) ? 1 : 0; });
        hasDesc_[Index(r, c)] = any;
      });
    }
  }

  WalkResult Run() {
    // Each plane codes coarse levels before fine ones, because a parent's symbol decides whether
    // its descendants are coded at all. For n_ = 3, magnitude 13 becomes 8 at plane 3 and is
    // refined at once to 12; plane 2 adds no bit, and plane 1 adds the last one to give 13.
    for (int b = n_; b >= 0 && !stop_; --b) {
      plane_ = b;
      const int32_t t = int32_t{1} << b;
      // Zero-tree marks hold for one plane only, as a descendant below this threshold may reach
      // the next.
      std::fill(state_.begin(), state_.end(), kNotCoded);
      UpdateDescendantMaxima();
      LowBandPass(t);
      for (int l = g_.levels; l >= 1 && !stop_; --l) {
        for (int s = 1; s <= 3 && !stop_; ++s) SubbandPass(l, s, t);
      }
      if (b > 0 && !stop_) {
        Refine(int32_t{1} << (b - 1));
        Reorder(b);
      }
    }
    WalkResult out;
    out.coded = enc_.Finish();
    out.symbols = std::move(symbols_);
    out.cut = stop_;
    out.precision = std::move(precision_);
    out.reconstruction.assign(size_, 0);
    for (size_t i = 0; i < size_; ++i) {
      // Only magnitudes are tracked during the walk; the sign comes from the input, which is also
      // what the significance symbol carried.
      if (sig_[i]) out.reconstruction[i] = coef_[i] < 0 ? -recon_[i] : recon_[i];
    }
    return out;
  }

 private:
  size_t Index(int r, int c) const { return static_cast<size_t>(r) * g_.width + c; }
  bool InPass(size_t i) const { return pass_[i] == p_; }

  template <typename F>
  void ForChildren(int r, int c, F&& f) const {
    // The four children of (r, c) sit at twice its position one level finer: (1, 2) has (2, 4),
    // (2, 5), (3, 4) and (3, 5). Use it only from level 2 up, since from level 1 the indices would
    // leave the plane.
    for (int dr = 0; dr < 2; ++dr) {
      for (int dc = 0; dc < 2; ++dc) f(Index(2 * r + dr, 2 * c + dc));
    }
  }

  // Subband positions of level l in the reader's visiting order: subband 1 column by column,
  // subbands 2 and 3 row by row.
  template <typename F>
  void ForBand(int l, int s, F&& f) const {
    const int rows = g_.height >> l, cols = g_.width >> l;
    // Subband 1 lies to the upper right, 2 to the lower left and 3 to the lower right; in an 8 by
    // 8 plane at level 1, subband 1 is rows 0 to 3 of columns 4 to 7.
    if (s == 1) {
      for (int c = cols; c < 2 * cols; ++c) {
        for (int r = 0; r < rows; ++r) f(r, c);
      }
    } else {
      const int c0 = s == 2 ? 0 : cols;
      for (int r = rows; r < 2 * rows; ++r) {
        for (int c = c0; c < c0 + cols; ++c) f(r, c);
      }
    }
  }
  template <typename F>
  void ForSubbandPositions(int l, F&& f) const {
    for (int s = 1; s <= 3; ++s) ForBand(l, s, f);
  }

  // Finds for each position the largest magnitude below it that is in this pass and not yet
  // significant. Finer levels go first, because a parent reuses its children's maxima. It has to
  // run before each plane, since coefficients found in the last one no longer count.
  void UpdateDescendantMaxima() {
    for (int l = 2; l <= g_.levels; ++l) {
      ForSubbandPositions(l, [&](int r, int c) {
        int32_t m = 0;
        ForChildren(r, c, [&](size_t ch) {
          if (InPass(ch) && !sig_[ch]) m = std::max(m, mag_[ch]);
          m = std::max(m, maxDesc_[ch]);
        });
        maxDesc_[Index(r, c)] = m;
      });
    }
  }

  // Climbs to the nearest ancestor coded in this plane and lets it decide. Ancestors without a
  // symbol are passed over, as they were already significant, had nothing to send or lie under a
  // zero tree themselves.
  bool ZeroTreeAncestor(int r, int c, int l) const {
    for (int k = l + 1; k <= g_.levels; ++k) {
      r /= 2;
      c /= 2;
      const uint8_t st = state_[Index(r, c)];
      if (st == kZeroTreeRoot || st == kNoDescendants) return true;
      if (st != kNotCoded) return false;
    }
    return false;
  }

  // A symbol that changes no coefficient. Where two such symbols exist (zero-tree root or
  // isolated zero; descendants coded or not) they alternate unpredictably, so that the reader
  // runs out of budget within a few symbols once the true ones end rather than decoding a
  // long cheap tail that might just not fit.
  int NullSymbol(int model) {
    // A shift register whose mask is all ones when the low bit is 1 and zero otherwise. It starts
    // from the same seed in each Walker, so repeating a walk with the same limit gives the same
    // symbols. The seed must not be 0, or the register would stay there.
    lfsr_ = (lfsr_ >> 1) ^ (static_cast<uint32_t>(-static_cast<int32_t>(lfsr_ & 1u)) & 0xB400u);
    switch (model) {
      case kSubbandModel:
        return (lfsr_ & 1u) ? kIsolatedZero : kZeroTreeRoot;
      case kDescendantModel:
        return static_cast<int>(lfsr_ & 1u);
      case kLowBandModel:
      case kFinestModel:
        return 2;
      default:
        return 0;
    }
  }

  // Each symbol passes through here. Callers must act on the returned value, not on the one they
  // passed in: past the real limit a null symbol is sent instead, and the walk has to follow what
  // the decoder will see. The symbol that exceeds the cap is still recorded before stop_ ends the
  // walk.
  int Emit(int model, int real) {
    isReal_ = realLimit_ < 0 || static_cast<int64_t>(symbols_.size()) < realLimit_;
    const bool isReal = isReal_;
    const int s = isReal ? real : NullSymbol(model);
    enc_.EncodeSymbol(models_[model], s);
    symbols_.push_back({static_cast<uint8_t>(model), static_cast<uint8_t>(s)});
    if (enc_.BytesSoFar() > cap_) stop_ = true;
    return s;
  }

  void Significant(size_t i, int s, int32_t t) {
    state_[i] = static_cast<uint8_t>(s);
    if (s < 2) {
      sig_[i] = 1;
      // Only the threshold bit is known so far, so the magnitude lies between t and 2t - 1, and
      // plane_ is recorded as its precision. Null symbols never get here, as none of them is below
      // 2 in the significance models.
      recon_[i] = t;
      list_.push_back(static_cast<int>(i));
      precision_[i] = static_cast<int8_t>(plane_);
    }
  }

  void LowBandPass(int32_t t) {
    const int rows = g_.height >> g_.levels, cols = g_.width >> g_.levels;
    for (int r = 0; r < rows && !stop_; ++r) {
      for (int c = 0; c < cols && !stop_; ++c) {
        const size_t i = Index(r, c);
        if (!InPass(i) || sig_[i]) continue;
        const int real = mag_[i] >= t ? (coef_[i] < 0 ? 1 : 0) : 2;
        Significant(i, Emit(kLowBandModel, real), t);
      }
    }
  }

  void SubbandPass(int l, int s, int32_t t) {
    ForBand(l, s, [&](int r, int c) {
      // ForBand cannot be left early, so after a stop the remaining positions are passed over
      // here.
      if (stop_) return;
      const size_t i = Index(r, c);
      // Any one of the tests skips a position; the cheap ones go before the zero-tree walk.
      if (InPass(i)) {
        if (sig_[i]) return;
        if (l < g_.levels && ZeroTreeAncestor(r, c, l)) return;
        int real;
        if (mag_[i] >= t) {
          real = coef_[i] < 0 ? 1 : 0;
        } else if (l == 1) {
          real = 2;
        } else {
          // With no descendant reaching t the whole tree is settled by one symbol; otherwise an
          // isolated zero keeps the descendants open.
          real = maxDesc_[i] < t ? kZeroTreeRoot : kIsolatedZero;
        }
        Significant(i, Emit(l == 1 ? kFinestModel : kSubbandModel, real), t);
      } else if (l > 1) {
        // The position belongs to another pass, but its descendants may not: one symbol tells
        // whether any of them reaches t, and a no prunes them like a zero tree.
        if (!hasDesc_[i]) return;
        if (l < g_.levels && ZeroTreeAncestor(r, c, l)) return;
        const int sym = Emit(kDescendantModel, maxDesc_[i] >= t ? 1 : 0);
        state_[i] = sym ? kSomeDescendants : kNoDescendants;
      }
    });
  }

  void Refine(int32_t bit) {
    for (int i : list_) {
      if (stop_) return;
      if (!sig_[i] || !InPass(i)) continue;
      if (Emit(kRefineModel, (mag_[i] & bit) ? 1 : 0)) recon_[i] |= bit;
      // A null refinement bit says nothing about the true value, so precision moves only for real
      // ones. isReal_ still describes the Emit call just above.
      if (isReal_) precision_[i] = static_cast<int8_t>(plane_ - 1);
    }
  }

  // Keeps the list in descending order of the bits known so far, which sets the order of the next
  // refinement. Within each run of equal higher bits, entries with the new bit set move to the
  // front and otherwise keep their order: after plane 3, magnitudes 8, 12, 8 become 12, 8, 8.
  void Reorder(int b) {
    const int64_t high = (int64_t{1} << (n_ + 1)) - (int64_t{1} << b);
    const int32_t bit = int32_t{1} << (b - 1);
    auto key = [&](int i) { return static_cast<int64_t>(recon_[i]) & high; };
    for (size_t s = 0; s < list_.size();) {
      size_t e = s + 1;
      while (e < list_.size() && key(list_[e]) == key(list_[s])) ++e;
      std::stable_partition(list_.begin() + static_cast<std::ptrdiff_t>(s),
                            list_.begin() + static_cast<std::ptrdiff_t>(e),
                            [&](int i) { return (recon_[i] & bit) != 0; });
      s = e;
    }
  }

  const Geometry g_;
  const std::vector<int32_t>& coef_;
  const std::vector<int32_t>& pass_;
  const int p_;
  const int n_;
  const int64_t realLimit_;
  const size_t cap_;
  // Must stay declared before the vectors, as members are initialised in declaration order and
  // they take their length from it.
  const size_t size_;
  std::vector<int32_t> mag_;
  std::vector<uint8_t> sig_;
  std::vector<uint8_t> state_;
  std::vector<int32_t> recon_;
  std::vector<uint8_t> hasDesc_;
  std::vector<int32_t> maxDesc_;
  std::vector<int8_t> precision_;
  std::vector<int> list_;
  std::vector<SymbolModel> models_;
  QmEncoder enc_;
  std::vector<CodedSymbol> symbols_;
  bool stop_ = false;
  bool isReal_ = true;
  int plane_ = 0;
  uint32_t lfsr_ = 0xACE1u;
};

}  // namespace

WalkResult WalkComponent(const ComponentInput& in, int64_t realSymbols, size_t byteCap) {
  return Walker(in, realSymbols, byteCap).Run();
}

// Returns how many symbols the decoder can use within the length, or -1 when the decoder rejects
// the segment or a symbol differs. mismatchAt then gives the first wrong index, or 0 if decoding
// never started. Fresh models adapt exactly as the encoder's did as long as the symbols agree.
int64_t ReplaySegment(const std::vector<uint8_t>& segment, int64_t length,
                      const std::vector<CodedSymbol>& symbols, int64_t* mismatchAt) {
  if (mismatchAt) *mismatchAt = 0;
  QmDecoder dec;
  if (length < 1 || static_cast<int64_t>(segment.size()) < length ||
      !dec.Init(segment.data(), length)) {
    return -1;
  }
  std::vector<SymbolModel> models;
  for (int m = 0; m < kModelCount; ++m) models.emplace_back(kModelSymbols[m]);
  for (size_t i = 0; i < symbols.size(); ++i) {
    const int s = dec.DecodeSymbol(models[symbols[i].model]);
    // Past its budget the reader stops before it uses the symbol.
    if (dec.Consumed() > length) return static_cast<int64_t>(i);
    if (s != symbols[i].symbol) {
      if (mismatchAt) *mismatchAt = static_cast<int64_t>(i);
      return -1;
    }
  }
  return static_cast<int64_t>(symbols.size());
}

// Bound on the attempts to find a prefix that decodes; past it only the null stream is tried.
constexpr int kMaxFitTries = 64;

FittedComponent FitComponent(const ComponentInput& in, int64_t length) {
  // Enough coded bytes that the reader's budget always runs out inside the walk.
  const size_t cap = static_cast<size_t>(length) + 16;
  FittedComponent out;
  WalkResult full = WalkComponent(in, -1, cap);
  std::vector<uint8_t> seg = MakeSegment(full.coded, static_cast<size_t>(length));
  int64_t firstMismatch = 0;
  int64_t applied = ReplaySegment(seg, length, full.symbols, &firstMismatch);
  // Counts as complete only if the walk was not cut and the replay returned each of its symbols.
  if (!full.cut && applied == static_cast<int64_t>(full.symbols.size()) &&
      full.coded.size() + 2 <= static_cast<size_t>(length)) {
    out.segment = std::move(seg);
    out.reconstruction = std::move(full.reconstruction);
    out.precision = std::move(full.precision);
    out.realSymbols = applied;
    out.complete = true;
    return out;
  }
  // The reader zero-fills the last byte, so the final symbols before the budget runs out may
  // decode differently; step back until the whole prefix decodes as coded.
  int64_t k = applied >= 0 ? applied : firstMismatch;
  int tries = 0;
  for (;;) {
    WalkResult w = WalkComponent(in, k, cap);
    seg = MakeSegment(w.coded, static_cast<size_t>(length));
    int64_t mismatch = 0;
    applied = ReplaySegment(seg, length, w.symbols, &mismatch);
    // If all recorded symbols were used but the walk was cut, what the decoder would read next is
    // unknown, so that attempt is not valid.
    const bool whole = applied == static_cast<int64_t>(w.symbols.size()) && !w.cut;
    const bool valid = applied >= k && (whole || applied < static_cast<int64_t>(w.symbols.size()));
    // Past the bound the null stream is taken as it is: nothing better is left to try.
    if (valid || (k == 0 && tries >= kMaxFitTries)) {
      out.segment = std::move(seg);
      out.reconstruction = std::move(w.reconstruction);
      out.precision = std::move(w.precision);
      out.realSymbols = k;
      out.complete = false;
      return out;
    }
    if (applied >= 0) {
      // Steps back to where the replay ended, or by one if that lies in the null tail: from k =
      // 100, a replay of 97 symbols gives 97, while one that reaches 110 gives 99.
      k = applied < k ? applied : k - 1;
    } else {
      k = mismatch < k ? mismatch : k - 1;
    }
    if (k < 0 || ++tries >= kMaxFitTries) k = 0;
  }
}

// Moves each partly known magnitude to the middle of the range it may lie in, with the sign kept:
// 12 known down to bit 2 stands for 12 to 15 and becomes 14. Values with precision 0 are exact and
// those with -1 were never found, so both stay.
std::vector<int32_t> CentreOnPrecision(const std::vector<int32_t>& coefficients,
                                       const std::vector<int8_t>& precision, int bitPlanes) {
  const int64_t top = (int64_t{1} << (bitPlanes + 1)) - 1;
  std::vector<int32_t> out = coefficients;
  for (size_t i = 0; i < out.size(); ++i) {
    if (precision[i] < 1) continue;
    const int64_t m =
        std::min<int64_t>(std::llabs(out[i]) + (int64_t{1} << (precision[i] - 1)), top);
    out[i] = static_cast<int32_t>(out[i] < 0 ? -m : m);
  }
  return out;
}

// Returns the index of the highest bit used in this pass: a largest magnitude of 13 gives 3, while
// 1, 0 or an empty pass gives 0. Walker codes planes from this number down to 0, one more than the
// value itself.
int BitPlaneCount(const std::vector<int32_t>& coefficients, const std::vector<int32_t>& passPlane,
                  int pass) {
  int64_t top = 0;
  for (size_t i = 0; i < coefficients.size(); ++i) {
    if (passPlane[i] == pass) top = std::max<int64_t>(top, std::llabs(coefficients[i]));
  }
  int n = 0;
  while ((top >> (n + 1)) != 0) ++n;
  return n;
}

}  // namespace krdx::wltenc
