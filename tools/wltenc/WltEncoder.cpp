#include "WltEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BitplaneCoder.h"
#include "QmCoder.h"
#include "Transform.h"
#include "photo/InverseWavelet.h"
#include "photo/WltFormat.h"

namespace krdx::wltenc {
namespace {

constexpr int kShapeMode = 1;
constexpr int kCentringRounds = 1;
// The search's second stage: how many of the best layouts try every coefficient choice.
constexpr size_t kRefinedLayouts = 2;
// With two regions, the second pass (the shape's top rows) gets this share of the
// coefficient bytes, about the share of the subject's pixels there in a portrait.
constexpr double kSecondPassShare = 0.4;  // any of 1..3 means a coded shape follows
// Weights of the component errors in an RGB squared error (sums of the squared factors of
// each component in the reader's three colour equations).
constexpr double kComponentWeight[3] = {3.0, 0.34414 * 0.34414 + 1.772 * 1.772,
                                        1.402 * 1.402 + 0.71414 * 0.71414};

uint8_t ClampByte(double v) {
  const long r = std::lround(v);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// The reader's YCbCr to RGB conversion: single precision, truncation, clamping.
int ReaderChannel(float v) {
  const int t = static_cast<int>(v);
  return t < 0 ? 0 : (t > 255 ? 255 : t);
}

int ReaderColourError(int ys, int us, int vs, const uint8_t* rgb) {
  volatile float y = static_cast<float>(ys), u = static_cast<float>(us - 128),
                 v = static_cast<float>(vs - 128);
  volatile float vr = v * 1.402f;
  volatile float red = y + vr;
  volatile float ug = u * 0.34414f;
  volatile float vg = v * 0.71414f;
  volatile float g1 = y - ug;
  volatile float green = g1 - vg;
  volatile float ub = u * 1.772f;
  volatile float blue = y + ub;
  const int d[3] = {ReaderChannel(red) - rgb[0], ReaderChannel(green) - rgb[1],
                    ReaderChannel(blue) - rgb[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

void PutInt32(std::vector<uint8_t>& out, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

struct ShapePlan {
  bool present = false;
  std::vector<Contour> contours;
  std::vector<uint8_t> pixelMask;  // what the reader rebuilds
  std::array<uint8_t, 3> background{0, 0, 0};
};

// The reader paints the pixels just outside the shape with the mean of their 3 x 3
// neighbourhood, which mixes subject into background. Coding a pixel of background around the
// subject keeps that mean on background colours but puts the subject's edge inside the coded
// area; with a judge both are tried, without one the grown shape is used.
constexpr int kMaskGrowths[] = {1, 0};

std::vector<uint8_t> Grow(const std::vector<uint8_t>& mask, int steps) {
  std::vector<uint8_t> out = mask;
  for (int s = 0; s < steps; ++s) {
    const std::vector<uint8_t> in = out;
    for (int y = 0; y < kPhotoHeight; ++y) {
      for (int x = 0; x < kPhotoWidth; ++x) {
        if (in[y * kPhotoWidth + x]) continue;
        for (int d = 0; d < 8; ++d) {
          const int nx = x + kStepX[d], ny = y + kStepY[d];
          if (nx >= 0 && ny >= 0 && nx < kPhotoWidth && ny < kPhotoHeight &&
              in[ny * kPhotoWidth + nx]) {
            out[y * kPhotoWidth + x] = 1;
            break;
          }
        }
      }
    }
  }
  return out;
}

ShapePlan PlanShape(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& subject,
                    int growth) {
  ShapePlan plan;
  plan.pixelMask.assign(kPhotoPixels, 1);
  if (subject.empty()) return plan;
  std::vector<Contour> contours = TraceContours(Grow(subject, growth));
  if (contours.empty()) return plan;
  std::vector<uint8_t> filled = FillContours(contours);
  if (std::all_of(filled.begin(), filled.end(), [](uint8_t v) { return v != 0; })) return plan;
  plan.present = true;
  plan.contours = std::move(contours);
  plan.pixelMask = std::move(filled);
  // The background's colour from pixels clear of the subject's blurred edge.
  plan.background = BackgroundColour(rgb, Grow(plan.pixelMask, 1));
  return plan;
}

struct Candidate {
  WltPhoto photo{};
  EncodeReport report;
  double error = 0;  // weighted coefficient-domain squared error
};

// Small coefficients of the finest levels coded as 0: those below `factor` times the lowest
// threshold the fit reaches, at levels 1 to `levels`. A coefficient that becomes significant
// only near the end costs its significance, its sign and the zero trees it breaks for little
// error; leaving it out lets the bytes reach further into the last plane. Factor 0: none.
struct DeadZone {
  double factor = 0;
  int levels = 0;
};

// The dead zones the search tries (measured on the natural test pictures: each of these won on
// some of them).
constexpr DeadZone kDeadZones[] = {{0, 0}, {1.25, 2}, {1.5, 1}, {1.5, 2}, {1.5, kMaxLevels}};

// The decomposition level of a position (0 for the low band).
int LevelOf(int row, int col, const Geometry& g) {
  for (int l = 1; l <= g.levels; ++l) {
    if (row >= (g.height >> l) || col >= (g.width >> l)) return l;
  }
  return 0;
}

std::vector<int32_t> WithDeadZone(const std::vector<int32_t>& coef, std::vector<int32_t> base,
                                  const std::vector<int32_t>& passPlane, int pass,
                                  const std::vector<int8_t>& precision, const Geometry& g,
                                  const DeadZone& zone) {
  int lowest = 31;
  for (size_t i = 0; i < coef.size(); ++i) {
    if (passPlane[i] == pass && precision[i] >= 0) lowest = std::min<int>(lowest, precision[i]);
  }
  const double limit = zone.factor * static_cast<double>(int64_t{1} << lowest);
  for (int r = 0; r < g.height; ++r) {
    for (int x = 0; x < g.width; ++x) {
      const size_t i = static_cast<size_t>(r) * g.width + x;
      const int level = LevelOf(r, x, g);
      if (passPlane[i] == pass && level >= 1 && level <= zone.levels &&
          std::abs(coef[i]) < limit) {
        base[i] = 0;
      }
    }
  }
  return base;
}

// One component of one pass: its bit-plane count byte and segment of `length` bytes.
FittedComponent CodeComponent(const std::vector<int32_t>& coef,
                              const std::vector<int32_t>& passPlane, const Geometry& g, int pass,
                              int64_t length, const DeadZone& zone, int* bitPlanes,
                              double* error) {
  ComponentInput in;
  in.coefficients = &coef;
  in.passPlane = &passPlane;
  in.geometry = g;
  in.pass = pass;
  in.bitPlanes = BitPlaneCount(coef, passPlane, pass);
  auto errorOf = [&](const FittedComponent& f) {
    double e = 0;
    for (size_t i = 0; i < coef.size(); ++i) {
      if (passPlane[i] != pass) continue;
      const double d = static_cast<double>(coef[i]) - f.reconstruction[i];
      e += d * d;
    }
    return e;
  };
  FittedComponent fit = FitComponent(in, length);
  double e = errorOf(fit);
  // The reader rebuilds each coefficient at the bottom of the interval its bits leave open;
  // coding it half an interval higher puts the result in the middle. The intervals move a
  // little with the coded values; one more fit with the centred values is kept where it helps
  // (a second brought no measurable gain).
  for (int round = 0; round < kCentringRounds; ++round) {
    const std::vector<int32_t> centred = CentreOnPrecision(coef, fit.precision, in.bitPlanes);
    ComponentInput moved = in;
    moved.coefficients = &centred;
    FittedComponent next = FitComponent(moved, length);
    const double ne = errorOf(next);
    if (ne >= e) break;
    fit = std::move(next);
    e = ne;
  }
  if (zone.factor > 0) {
    const std::vector<int32_t> zoned =
        WithDeadZone(coef, CentreOnPrecision(coef, fit.precision, in.bitPlanes), passPlane, pass,
                     fit.precision, g, zone);
    ComponentInput moved = in;
    moved.coefficients = &zoned;
    FittedComponent next = FitComponent(moved, length);
    const double ne = errorOf(next);
    if (ne < e) {
      fit = std::move(next);
      e = ne;
    }
  }
  *bitPlanes = in.bitPlanes;
  *error = e;
  return fit;
}

// A component's samples in the padded plane of a depth (0 beyond the picture).
std::vector<int32_t> PaddedSamples(const std::vector<uint8_t>& plane, const Geometry& g) {
  std::vector<int32_t> samples(static_cast<size_t>(g.Size()), 0);
  for (int r = 0; r < kPhotoHeight; ++r) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      samples[static_cast<size_t>(r) * g.width + x] = plane[r * kPhotoWidth + x];
    }
  }
  return samples;
}

struct CodedPass {
  FittedComponent fit;
  int bitPlanes = 0;
};

// One component coded in every pass, and the coefficients a reader ends with.
struct CodedPasses {
  CodedPass passes[2];
  std::vector<int32_t> reconstruction;
  double error = 0;  // coefficient-domain squared error
};

// Component c coded in every pass (of V values[p - 1]) from its padded samples.
CodedPasses CodeComponentPasses(int c, const std::vector<int32_t>& samples,
                                const std::vector<int32_t>& maskPlane,
                                const std::vector<int32_t>& passPlane, const Geometry& g,
                                int regions, const int64_t values[2], const DeadZone& zone) {
  const std::vector<int32_t> coef = ForwardTransform(samples, maskPlane, g);
  CodedPasses out;
  out.reconstruction.assign(coef.size(), 0);
  for (int p = 1; p <= regions; ++p) {
    const int64_t length = wlt::ComputeBudgets(values[p - 1]).bytes[c] - 1;
    CodedPass& pass = out.passes[p - 1];
    double e = 0;
    pass.fit = CodeComponent(coef, passPlane, g, p, length, zone, &pass.bitPlanes, &e);
    out.error += e;
    for (size_t i = 0; i < passPlane.size(); ++i) {
      if (passPlane[i] == p) out.reconstruction[i] = pass.fit.reconstruction[i];
    }
  }
  return out;
}

// The samples a reader's inverse transform makes of a component's coefficients, 102 x 126.
std::vector<uint8_t> ReaderSamples(const std::vector<int32_t>& coefficients,
                                   const std::vector<int32_t>& maskPlane, const Geometry& g) {
  wlt::Plane<int32_t> coef, mask, samples;
  coef.Allocate(g.height, g.width);
  mask.Allocate(g.height, g.width);
  std::copy(coefficients.begin(), coefficients.end(), coef.Data());
  std::copy(maskPlane.begin(), maskPlane.end(), mask.Data());
  wlt::InverseTransform(coef, mask, g.levels, kPhotoHeight, kPhotoWidth, samples);
  std::vector<uint8_t> out(kPhotoPixels);
  for (int r = 0; r < kPhotoHeight; ++r) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      out[r * kPhotoWidth + x] = static_cast<uint8_t>(samples(r, x));
    }
  }
  return out;
}

// Per inside pixel, the luminance sample whose colour through the reader's conversion, with the
// colour differences as a reader decodes them, lies nearest the picture's.
std::vector<uint8_t> LuminanceFor(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& cb,
                                  const std::vector<uint8_t>& cr,
                                  const std::vector<uint8_t>& inside) {
  std::vector<uint8_t> y(kPhotoPixels, 0);
  for (int i = 0; i < kPhotoPixels; ++i) {
    if (!inside[i]) continue;
    const uint8_t* px = &rgb[i * 3];
    const double u = cb[i] - 128.0, v = cr[i] - 128.0;
    // The least-squares luminance of the float equations, then the truncations' neighbours.
    const double ls = ((px[0] - 1.402 * v) + (px[1] + 0.34414 * u + 0.71414 * v) +
                       (px[2] - 1.772 * u)) / 3.0 + 0.5;
    const int centre = ClampByte(ls);
    int best = centre, bestErr = ReaderColourError(centre, cb[i], cr[i], px);
    for (int candidate = std::max(0, centre - 2); candidate <= std::min(255, centre + 2);
         ++candidate) {
      const int err = ReaderColourError(candidate, cb[i], cr[i], px);
      if (err < bestErr) {
        bestErr = err;
        best = candidate;
      }
    }
    y[i] = static_cast<uint8_t>(best);
  }
  return y;
}

// What the luminance is coded from: the picture's own (JFIF) luminance, or the one that, with
// the colour differences as a reader decodes them, comes nearest the picture's colours. The
// second takes up much of the colour differences' coarse coding but gives the luminance more
// detail to carry; neither wins on every picture.
enum class LuminanceAim { kPicture, kDecodedColour };

// What a candidate photo is made of: the shape, depth and passes it is laid out with, and how
// its coefficients are chosen.
struct CandidatePlan {
  const ShapePlan* shape = nullptr;
  int levels = 0;
  int regions = 1;
  LuminanceAim aim = LuminanceAim::kDecodedColour;
  DeadZone zone;
};

// regions: 1, or 2 to code the shape's top rows (the reader's region rule) in a second pass
// that gets `share` of the coefficient bytes.
bool EncodeCandidate(const std::vector<uint8_t>& rgb, const std::vector<uint8_t> planes[3],
                     const CandidatePlan& plan, double share, Candidate& out) {
  const ShapePlan& shape = *plan.shape;
  const int levels = plan.levels, regions = plan.regions;
  const LuminanceAim aim = plan.aim;
  if (regions == 2 && !shape.present) return false;
  const Geometry g = MakeGeometry(levels);
  // The mask plane as the reader builds it; its last two padded rows stay outside.
  std::vector<int32_t> maskPlane(static_cast<size_t>(g.Size()), 0);
  for (int r = 0; r < g.height - 2 && r < kPhotoHeight; ++r) {
    for (int c = 0; c < kPhotoWidth && c < g.width; ++c) {
      const int inside = shape.pixelMask[r * kPhotoWidth + c];
      maskPlane[static_cast<size_t>(r) * g.width + c] =
          inside && regions == 2 && r < wlt::kRegionTwoRows ? 2 : inside;
    }
  }
  std::vector<int32_t> passPlane = maskPlane;
  DecomposeMask(passPlane, g);

  std::vector<uint8_t> shapeSegment;
  if (shape.present) {
    const std::vector<uint8_t> coded = EncodeShape(shape.contours, shape.background, regions);
    shapeSegment = MakeSegment(coded, coded.size() + 2);
  }
  // Payload: flags, shape, then per pass V, and per component its count byte and segment.
  const int64_t coefficientBytes =
      static_cast<int64_t>(wlt::kPayloadSize) - 1 -
      (shape.present ? 4 + static_cast<int64_t>(shapeSegment.size()) : 0) - regions * (4 + 26);
  int64_t values[2] = {coefficientBytes, 0};
  if (regions == 2) {
    values[1] = static_cast<int64_t>(std::lround(coefficientBytes * share));
    values[0] = coefficientBytes - values[1];
  }
  for (int p = 0; p < regions; ++p) {
    if (values[p] < wlt::kMinPassValue || wlt::ComputeBudgets(values[p]).bytes[2] < 4) {
      return false;
    }
  }

  std::vector<uint8_t> payload;
  payload.reserve(wlt::kPayloadSize);
  payload.push_back(
      static_cast<uint8_t>((3 << wlt::kComponentCountShift) |
                           ((shape.present ? kShapeMode : 0) << wlt::kShapeModeShift) | levels));
  if (shape.present) {
    PutInt32(payload, static_cast<int64_t>(shapeSegment.size()));
    payload.insert(payload.end(), shapeSegment.begin(), shapeSegment.end());
  }

  EncodeReport& rep = out.report;
  rep.levels = levels;
  rep.shape = shape.present;
  rep.regions = regions;
  rep.contours = static_cast<int>(shape.contours.size());
  rep.shapeSegment = shapeSegment.size();
  rep.passValue = values[0];
  rep.secondPassValue = values[1];
  rep.background = shape.background;
  rep.mask = shape.pixelMask;
  rep.passPlane = passPlane;
  out.error = 0;

  // The colour differences first, so that the luminance may aim at what a reader makes of them.
  CodedPasses coded[3];
  for (int c : {1, 2}) {
    coded[c] = CodeComponentPasses(c, PaddedSamples(planes[c], g), maskPlane, passPlane, g,
                                   regions, values, plan.zone);
  }
  const std::vector<uint8_t> luminance =
      aim == LuminanceAim::kPicture
          ? planes[0]
          : LuminanceFor(rgb, ReaderSamples(coded[1].reconstruction, maskPlane, g),
                         ReaderSamples(coded[2].reconstruction, maskPlane, g), shape.pixelMask);
  coded[0] = CodeComponentPasses(0, PaddedSamples(luminance, g), maskPlane, passPlane, g, regions,
                                 values, plan.zone);

  for (int p = 1; p <= regions; ++p) {
    PutInt32(payload, values[p - 1]);
    for (int c = 0; c < 3; ++c) {
      const CodedPass& pass = coded[c].passes[p - 1];
      payload.push_back(static_cast<uint8_t>(pass.bitPlanes));
      payload.insert(payload.end(), pass.fit.segment.begin(), pass.fit.segment.end());
      if (p == 1) {
        rep.bitPlanes[c] = pass.bitPlanes;
        rep.segment[c] = static_cast<int64_t>(pass.fit.segment.size());
        rep.realSymbols[c] = pass.fit.realSymbols;
        rep.complete[c] = pass.fit.complete;
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    rep.coefficients[c] = coded[c].reconstruction;
    out.error += kComponentWeight[c] * coded[c].error;
  }
  if (payload.size() > wlt::kPayloadSize) return false;
  payload.resize(wlt::kPayloadSize, 0);

  WltPhoto& photo = out.photo;
  photo.fill(0);
  photo[0] = wlt::kSignature0;
  photo[1] = wlt::kSignature1;
  photo[2] = wlt::kSignatureWidth;  // width and height, little-endian, for readers that look
  photo[3] = 0;
  photo[4] = static_cast<uint8_t>(kPhotoHeight);
  photo[5] = 0;
  photo[6] = wlt::kSignatureVersion;
  for (size_t i = 0; i < wlt::kPayloadSize; ++i) {
    photo[wlt::kPayloadOffset + i] = payload[i] ^ wlt::kPayloadMask;
  }
  return true;
}

double Score(const Candidate& c, const EncodeOptions& options) {
  return options.judge ? options.judge(c.photo) : -c.error;
}

struct CandidateScore {
  CandidatePlan plan;
  double score = 0;
};

// The coefficient choices tried on the best layouts. Without a judge the luminance aims' errors
// are not comparable, so only the decoded colours' aim (better on more pictures) is tried.
std::vector<CandidatePlan> Refinements(const CandidatePlan& layout, bool judged) {
  std::vector<CandidatePlan> plans;
  for (LuminanceAim aim : {LuminanceAim::kDecodedColour, LuminanceAim::kPicture}) {
    if (aim == LuminanceAim::kPicture && !judged) continue;
    for (const DeadZone& zone : kDeadZones) {
      CandidatePlan plan = layout;
      plan.aim = aim;
      plan.zone = zone;
      plans.push_back(plan);
    }
  }
  return plans;
}

// A two-stage search: every layout (shape, depth, passes) with the plain coefficient choices,
// then the coefficient choices on the kRefinedLayouts best layouts. Leaves the best in `best`;
// false when none could be made.
bool RefineBest(const std::vector<uint8_t>& rgb, const std::vector<uint8_t> planes[3],
                const EncodeOptions& options, std::vector<CandidateScore> scored,
                Candidate& best) {
  auto higher = [](const CandidateScore& a, const CandidateScore& b) { return a.score > b.score; };
  std::stable_sort(scored.begin(), scored.end(), higher);
  bool found = false;
  const size_t layouts = std::min(scored.size(), kRefinedLayouts);
  for (size_t k = 0; k < layouts; ++k) {
    for (const CandidatePlan& plan : Refinements(scored[k].plan, options.judge != nullptr)) {
      Candidate c;
      if (!EncodeCandidate(rgb, planes, plan, kSecondPassShare, c)) continue;
      c.report.score = Score(c, options);
      if (!found || c.report.score > best.report.score) {
        best = std::move(c);
        found = true;
      }
    }
  }
  return found;
}

}  // namespace

void RgbToSamples(const std::vector<uint8_t>& rgb, std::vector<uint8_t> planes[3]) {
  for (int c = 0; c < 3; ++c) planes[c].assign(kPhotoPixels, 0);
  for (int i = 0; i < kPhotoPixels; ++i) {
    const double r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
    const int y0 = ClampByte(0.299 * r + 0.587 * g + 0.114 * b);
    const int u0 = ClampByte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0);
    const int v0 = ClampByte(0.5 * r - 0.418688 * g - 0.081312 * b + 128.0);
    int best[3] = {y0, u0, v0};
    int bestErr = ReaderColourError(y0, u0, v0, &rgb[i * 3]);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int du = -1; du <= 1; ++du) {
        for (int dv = -1; dv <= 1; ++dv) {
          const int y = y0 + dy, u = u0 + du, v = v0 + dv;
          if (y < 0 || y > 255 || u < 0 || u > 255 || v < 0 || v > 255) continue;
          const int err = ReaderColourError(y, u, v, &rgb[i * 3]);
          if (err < bestErr) {
            bestErr = err;
            best[0] = y;
            best[1] = u;
            best[2] = v;
          }
        }
      }
    }
    for (int c = 0; c < 3; ++c) planes[c][i] = static_cast<uint8_t>(best[c]);
  }
}

bool EncodeWlt(const std::vector<uint8_t>& rgb, const EncodeOptions& options, WltPhoto& out,
               EncodeReport* report, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (rgb.size() != static_cast<size_t>(kPhotoPixels) * 3) {
    return fail("the picture must be 102 x 126 RGB pixels");
  }
  std::vector<uint8_t> subject;
  switch (options.mask) {
    case MaskMode::kNone:
      break;
    case MaskMode::kAuto:
      subject = FindSubjectMask(rgb);
      break;
    case MaskMode::kGiven:
      if (options.givenMask.size() != static_cast<size_t>(kPhotoPixels)) {
        return fail("the mask must be 102 x 126 pixels");
      }
      subject = options.givenMask;
      break;
  }
  std::vector<ShapePlan> shapes;
  for (int growth : kMaskGrowths) {
    ShapePlan plan = PlanShape(rgb, subject, growth);
    if (plan.present) shapes.push_back(std::move(plan));
    if (!options.judge) break;
  }
  // A subject found automatically may be a poor one (a busy background that passed as
  // uniform): with a judge, coding the whole picture competes too.
  if (shapes.empty() || (options.mask == MaskMode::kAuto && options.judge)) {
    shapes.push_back(PlanShape(rgb, {}, 0));
  }
  std::vector<uint8_t> planes[3];
  RgbToSamples(rgb, planes);

  const int first = options.levels > 0 ? options.levels : kMinLevels;
  const int last = options.levels > 0 ? options.levels : kMaxLevels;
  std::vector<CandidateScore> scored;
  for (int attempt = 0; attempt < 2 && scored.empty(); ++attempt) {
    for (const ShapePlan& shape : shapes) {
      for (int l = first; l <= last; ++l) {
        for (int regions = 1; regions <= 2; ++regions) {
          const int wanted = attempt == 0 ? options.regions : 1;
          if (wanted != 0 && regions != wanted) continue;
          CandidatePlan plan;
          plan.shape = &shape;
          plan.levels = l;
          plan.regions = regions;
          Candidate c;
          if (!EncodeCandidate(rgb, planes, plan, kSecondPassShare, c)) continue;
          scored.push_back({plan, Score(c, options)});
        }
      }
    }
    // A shape too large for the budgets leaves no candidate: code the whole picture instead.
    if (scored.empty()) shapes.assign(1, PlanShape(rgb, {}, 0));
  }
  if (scored.empty()) return fail("no decomposition depth fits the photo");
  Candidate best;
  if (!RefineBest(rgb, planes, options, scored, best)) {
    return fail("no decomposition depth fits the photo");
  }
  out = best.photo;
  if (report) *report = std::move(best.report);
  return true;
}

}  // namespace krdx::wltenc
