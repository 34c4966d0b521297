// The WLT encoder per photo, and the project's decoder side by side with OpenJPEG decoding a
// JPEG 2000 codestream of the same picture at the same byte count (made with OpenJPEG's own
// encoder in the set-up). Counters: psnr_db of what each decoder gives back, bytes of the coded
// picture, and on the OpenJPEG run wlt_speedup, how many times faster CWl2Jpeg decodes.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "photo/Wl2Jpeg.h"
#include "tools/wltenc/DecodeCheck.h"
#include "tools/wltenc/SamplePortrait.h"
#include "tools/wltenc/WltEncoder.h"

namespace {

using namespace krdx::wltenc;

// The benchmarks time codec calls inside their loops and work out picture quality afterwards,
// outside the timing. Both decoding benchmarks draw on one Fixture, which Shared builds on first
// use: the picture, its WLT photo and a J2K codestream. That codestream comes from nested
// searches, BestJ2k over resolution counts and EncodeJ2kWithin over compression ratios, with
// EncodeJ2k doing each trial. OpenJPEG reads and writes through MemoryStream and its callbacks, so
// no file access enters the figures.
constexpr size_t kBudget = kWltSize;  // the J2K codestream gets the photo's 1024 bytes

// pos is where the next read or write starts. It may lie past the end of bytes after a skip or
// seek; a read there reports the end and a write fills the gap with zeros.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

OPJ_SIZE_T ReadMem(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // OpenJPEG expects (OPJ_SIZE_T)-1 at the end of a stream; 0 would not mean that.
  if (s->pos >= s->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const size_t k = std::min<size_t>(n, s->bytes.size() - s->pos);
  std::memcpy(buffer, s->bytes.data() + s->pos, k);
  s->pos += k;
  return k;
}
OPJ_SIZE_T WriteMem(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // Grows only past the current end, so a write after a seek back overwrites in place. With 100
  // bytes and pos 90, writing 20 makes the size 110.
  if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
  std::memcpy(s->bytes.data() + s->pos, buffer, n);
  s->pos += n;
  return n;
}
OPJ_OFF_T SkipMem(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // Added as a signed value, so that a negative n moves back.
  s->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
  return n;
}
OPJ_BOOL SeekMem(OPJ_OFF_T n, void* user) {
  static_cast<MemoryStream*>(user)->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// The stream keeps a pointer to mem, which must outlive it; the null free function leaves
// ownership with the caller.
opj_stream_t* OpenStream(MemoryStream& mem, bool input) {
  opj_stream_t* stream = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  opj_stream_set_user_data(stream, &mem, nullptr);
  // OpenJPEG takes the bytes left to read from this length, so an input's bytes must be filled in
  // before this call.
  opj_stream_set_user_data_length(stream, mem.bytes.size());
  opj_stream_set_read_function(stream, ReadMem);
  opj_stream_set_write_function(stream, WriteMem);
  opj_stream_set_skip_function(stream, SkipMem);
  opj_stream_set_seek_function(stream, SeekMem);
  return stream;
}

void Quiet(const char*, void*) {}

// A lossy J2K codestream of the picture at the given compression ratio (9/7 wavelet, colour
// transform, one quality layer).
std::vector<uint8_t> EncodeJ2k(const std::vector<uint8_t>& rgb, float ratio, int resolutions) {
  opj_image_cmptparm_t parms[3];
  // Clears the fields that the loop does not set, such as the component offsets.
  std::memset(parms, 0, sizeof parms);
  for (auto& p : parms) {
    p.dx = p.dy = 1;
    p.w = kPhotoWidth;
    p.h = kPhotoHeight;
    p.prec = 8;
    p.sgnd = 0;
  }
  opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
  // opj_image_create leaves the image's extent at zero, and the encoder takes the picture size
  // from it.
  image->x1 = kPhotoWidth;
  image->y1 = kPhotoHeight;
  for (int i = 0; i < kPhotoPixels; ++i) {
    // Splits interleaved RGB into planes: the green of pixel 2, rgb[7], goes to comps[1].data[2].
    for (int c = 0; c < 3; ++c) image->comps[c].data[i] = rgb[i * 3 + c];
  }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = ratio;
  // Turns on allocation by rate; without it the ratio in tcp_rates would not steer the size.
  params.cp_disto_alloc = 1;
  params.irreversible = 1;
  params.tcp_mct = 1;
  params.numresolution = resolutions;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_setup_encoder(codec, &params, image);
  MemoryStream mem;
  opj_stream_t* stream = OpenStream(mem, false);
  bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
            opj_end_compress(codec, stream);
  // Cleanup runs on success and failure alike; an empty vector then tells the caller that the
  // encode failed.
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) return {};
  mem.bytes.resize(mem.pos);
  return mem.bytes;
}

// The largest codestream that fits the byte budget, found by bisection on the ratio.
std::vector<uint8_t> EncodeJ2kWithin(const std::vector<uint8_t>& rgb, size_t budget,
                                     int resolutions) {
  const float raw = static_cast<float>(rgb.size());
  // For 40960 raw bytes and a budget of 1024, lo is 40 and hi is 160, which aims at about 256
  // bytes; the first ratio tried between them is 100.
  float lo = raw / budget, hi = lo * 4;  // lo: ratio that may overshoot; hi: safely under
  std::vector<uint8_t> best = EncodeJ2k(rgb, hi, resolutions);
  // Relies on the size falling as the ratio rises. Thirty halvings shrink the interval about a
  // billion times, which is down to the resolution of a float.
  for (int i = 0; i < 30; ++i) {
    const float mid = (lo + hi) / 2;
    std::vector<uint8_t> cs = EncodeJ2k(rgb, mid, resolutions);
    // A failed encode comes back empty and counts as too large, so the search moves to a higher
    // ratio. Each new best has a ratio no higher than the one before.
    if (!cs.empty() && cs.size() <= budget) {
      hi = mid;
      best = std::move(cs);
    } else {
      lo = mid;
    }
  }
  return best;
}

std::vector<uint8_t> DecodeJ2k(const std::vector<uint8_t>& codestream) {
  MemoryStream mem;
  // Must precede OpenStream, which records the size of bytes.
  mem.bytes = codestream;
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_setup_decoder(codec, &params);
  opj_stream_t* stream = OpenStream(mem, true);
  opj_image_t* image = nullptr;
  std::vector<uint8_t> rgb;
  if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
      opj_end_decompress(codec, stream) && image->numcomps == 3) {
    // Sized only once every decoding step has succeeded and three components are there, so an
    // empty result means failure.
    rgb.resize(static_cast<size_t>(kPhotoPixels) * 3);
    for (int i = 0; i < kPhotoPixels; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int v = image->comps[c].data[i];
        // Clamped before the cast, which would wrap otherwise: 260 would become 4.
        rgb[i * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  // Still null if decoding stopped before an image was created.
  if (image) opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  return rgb;
}

// OpenJPEG at its best on this picture: the number of resolutions with the highest PSNR.
std::vector<uint8_t> BestJ2k(const std::vector<uint8_t>& rgb, size_t budget) {
  std::vector<uint8_t> best;
  // Below any PSNR of a usable picture, so the first one is taken. On a tie the strict comparison
  // keeps the smaller resolution count.
  double bestPsnr = -1;
  for (int resolutions = 2; resolutions <= 6; ++resolutions) {
    std::vector<uint8_t> cs = EncodeJ2kWithin(rgb, budget, resolutions);
    const double psnr = Psnr(rgb, DecodeJ2k(cs));
    if (psnr > bestPsnr) {
      bestPsnr = psnr;
      best = std::move(cs);
    }
  }
  return best;
}

// Members are initialised in the order declared, and j2k is made from rgb, so rgb must stay above
// it.
struct Fixture {
  std::vector<uint8_t> rgb = MakeSamplePortraitRgb();
  WltPhoto photo = EncodeSamplePortrait();
  std::vector<uint8_t> j2k = BestJ2k(rgb, kBudget);
};

// Built once, on the first call. That costs 5 resolution counts times 31 encodes, 155 in all, so
// callers fetch it before their timed loop.
const Fixture& Shared() {
  static const Fixture f;
  return f;
}

void BM_WltEncodeSamplePortrait(benchmark::State& state) {
  const std::vector<uint8_t> rgb = MakeSamplePortraitRgb();
  const EncodeOptions options = JudgedBy(rgb, MaskMode::kAuto);
  WltPhoto photo{};
  for (auto _ : state) {
    EncodeWlt(rgb, options, photo, nullptr, nullptr);
    benchmark::DoNotOptimize(photo.data());
  }
  // Computed after the loop to keep the decode out of the encoder's time; it describes the last
  // photo encoded.
  state.counters["psnr_db"] = Psnr(rgb, DecodeToRgb(photo));
}
BENCHMARK(BM_WltEncodeSamplePortrait)->Unit(benchmark::kMillisecond);

// One candidate depth, judged by the encoder's own coefficient errors: the coding work alone.
void BM_WltEncodeOneDepth(benchmark::State& state) {
  const std::vector<uint8_t> rgb = MakeSamplePortraitRgb();
  EncodeOptions options;
  // The depth comes from the registration below, 2 to 6; the other options keep their defaults.
  options.levels = static_cast<int>(state.range(0));
  WltPhoto photo{};
  for (auto _ : state) {
    EncodeWlt(rgb, options, photo, nullptr, nullptr);
    benchmark::DoNotOptimize(photo.data());
  }
  state.counters["psnr_db"] = Psnr(rgb, DecodeToRgb(photo));
}
BENCHMARK(BM_WltEncodeOneDepth)->DenseRange(2, 6)->Unit(benchmark::kMillisecond);

void BM_WltDecodeSamplePortrait(benchmark::State& state) {
  const Fixture& f = Shared();
  std::vector<uint8_t> bmp(38862);
  for (auto _ : state) {
    // Constructed anew in each iteration, so the time includes setting up the decoder, while the
    // output buffer is reused.
    krdx::CWl2Jpeg decoder;
    benchmark::DoNotOptimize(decoder.Decode(f.photo.data(), bmp.data()));
  }
  state.counters["psnr_db"] = Psnr(f.rgb, DecodeToRgb(f.photo));
  state.counters["bytes"] = static_cast<double>(f.photo.size());
}
BENCHMARK(BM_WltDecodeSamplePortrait)->Unit(benchmark::kMicrosecond);

// Mean wall time over n calls, which must be above 0. The small cost of calling through
// std::function is included for both decoders.
double MicrosPerCall(const std::function<void()>& f, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
}

void BM_OpenJpegDecodeSamplePortrait(benchmark::State& state) {
  const Fixture& f = Shared();
  // The timed call also covers copying the codestream, creating the codec and converting the
  // planes to RGB.
  for (auto _ : state) benchmark::DoNotOptimize(DecodeJ2k(f.j2k).data());
  state.counters["psnr_db"] = Psnr(f.rgb, DecodeJ2k(f.j2k));
  state.counters["bytes"] = static_cast<double>(f.j2k.size());
  std::vector<uint8_t> bmp(38862);
  // Both decoders are timed again here, 300 calls each, because the ratio needs two figures from
  // one run. If ours takes 50 microseconds and theirs 200, wlt_speedup is 4.
  const double ours = MicrosPerCall(
      [&] {
        krdx::CWl2Jpeg decoder;
        decoder.Decode(f.photo.data(), bmp.data());
      },
      300);
  const double theirs = MicrosPerCall([&] { DecodeJ2k(f.j2k); }, 300);
  state.counters["wlt_speedup"] = theirs / ours;
}
BENCHMARK(BM_OpenJpegDecodeSamplePortrait)->Unit(benchmark::kMicrosecond);

}  // namespace
