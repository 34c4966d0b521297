// The photo decoder's time per photo, as a plain program with nothing but the decoder in it,
// so that the same source builds for x86-64 and for i686 (g++ -m32, the 32-bit DLL's code
// generation) and the two can be set side by side (scripts/bench-photo-i686.sh).
// Usage: DecodeTiming PHOTO.wlt...   Prints per photo the median microseconds of one decode.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "photo/Wl2Jpeg.h"

namespace {

constexpr int kRounds = 9;
constexpr int kDecodesPerRound = 300;
constexpr size_t kBmpSize = 38862;

bool ReadPhoto(const char* path, std::vector<uint8_t>& photo) {
  std::ifstream in(path, std::ios::binary);
  photo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return photo.size() == 1024;
}

double MedianMicros(const std::vector<uint8_t>& photo) {
  std::vector<uint8_t> bmp(kBmpSize);
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kDecodesPerRound; ++i) {
      krdx::CWl2Jpeg decoder;
      if (!decoder.Decode(photo.data(), bmp.data())) return -1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    rounds.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kDecodesPerRound);
  }
  std::nth_element(rounds.begin(), rounds.begin() + kRounds / 2, rounds.end());
  return rounds[kRounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  for (int a = 1; a < argc; ++a) {
    std::vector<uint8_t> photo;
    const double us = ReadPhoto(argv[a], photo) ? MedianMicros(photo) : -1;
    if (us < 0) {
      std::fprintf(stderr, "%s: not a photo the decoder takes\n", argv[a]);
      ++failures;
      continue;
    }
    std::printf("%s %.1f\n", argv[a], us);
  }
  return failures == 0 ? 0 : 1;
}
