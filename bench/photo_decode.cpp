// Speed of the photo step: CWl2Jpeg::Decode, BmpToJpeg and the whole ConvertPhoto, one
// photo per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "photo/BmpWriter.h"
#include "photo/PhotoPipeline.h"
#include "photo/Wl2Jpeg.h"
#include "photo/WltFormat.h"
#include "tests/photo/SamplePortraitPhoto.h"

namespace {

using namespace krdx;

using testphotos::kSamplePortrait;

void PutInt32(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// A photo laid out as a full-size encoder output: three components, `levels` levels,
// no shape, one pass whose budgets fill the 1014 payload bytes exactly, each segment
// opened by its marker and filled with random coded bytes. Decoding it runs every
// stage over as much coded data as a real photo carries.
std::vector<uint8_t> FullSizePhoto(int levels, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> payload(wlt::kPayloadSize);
  for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
  payload[0] = static_cast<uint8_t>(3 << wlt::kComponentCountShift | levels);
  const int32_t v = static_cast<int32_t>(wlt::kPayloadSize) - 1 - 4 - 26;
  PutInt32(payload, 1, v);
  const wlt::PassBudgets budgets = wlt::ComputeBudgets(v);
  std::size_t at = 5;
  for (int64_t budget : budgets.bytes) {
    payload[at] = 11;  // bit-plane count
    payload[at + 1] = wlt::kSegmentMarker;
    at += static_cast<std::size_t>(budget);
  }
  std::vector<uint8_t> photo(wlt::kPhotoSize, 0);
  photo[0] = wlt::kSignature0;
  photo[1] = wlt::kSignature1;
  photo[wlt::kSignatureWidthOffset] = wlt::kSignatureWidth;
  photo[wlt::kSignatureVersionOffset] = wlt::kSignatureVersion;
  for (std::size_t i = 0; i < wlt::kPayloadSize; ++i) {
    photo[wlt::kPayloadOffset + i] = static_cast<uint8_t>(payload[i] ^ wlt::kPayloadMask);
  }
  return photo;
}

void BM_DecodeSamplePortrait(benchmark::State& state) {
  std::vector<uint8_t> bmp(wlt::kBmpSize);
  for (auto _ : state) {
    CWl2Jpeg decoder;
    benchmark::DoNotOptimize(decoder.Decode(kSamplePortrait, bmp.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeSamplePortrait)->Unit(benchmark::kMicrosecond);

// Random coded bytes make the arithmetic decoder's work as unpredictable as it gets.
void BM_DecodeRandomData(benchmark::State& state) {
  const std::vector<uint8_t> photo = FullSizePhoto(static_cast<int>(state.range(0)), 1);
  std::vector<uint8_t> bmp(wlt::kBmpSize);
  for (auto _ : state) {
    CWl2Jpeg decoder;
    benchmark::DoNotOptimize(decoder.Decode(photo.data(), bmp.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRandomData)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_BmpToJpeg(benchmark::State& state) {
  std::vector<uint8_t> bmp(wlt::kBmpSize);
  CWl2Jpeg decoder;
  decoder.Decode(kSamplePortrait, bmp.data());
  std::vector<uint8_t> area(4096);
  int32_t length = 0;
  for (auto _ : state) {
    length = static_cast<int32_t>(area.size());
    BmpToJpeg(bmp.data(), area.data(), &length);
    benchmark::DoNotOptimize(length);
  }
  state.counters["jpegBytes"] = length;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BmpToJpeg)->Unit(benchmark::kMicrosecond);

void BM_ConvertPhoto(benchmark::State& state) {
  IdentityResult record{};
  std::copy(kSamplePortrait, kSamplePortrait + wlt::kPhotoSize, record.cardPhoto);
  for (auto _ : state) {
    record.jpegLength = 0;
    ConvertPhoto(&record);
    benchmark::DoNotOptimize(record.jpegLength);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertPhoto)->Unit(benchmark::kMicrosecond);

}  // namespace
