// Seeded random photos that are well formed all the way down: a real shape segment with
// contours inside the picture (one or two regions, background or reference points), then
// passes with budgets that fit the stream and segments of random coded bytes, over every
// level count. Their pictures were recorded from the decoder before it was tuned for
// speed; any change in any output byte shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "photo/BmpWriter.h"
#include "photo/Wl2Jpeg.h"
#include "tests/photo/PhotoTestSupport.h"

namespace krdx {
namespace {

using phototest::QmTestEncoder;

constexpr int kPhotos = 300;
constexpr uint32_t kSeed = 7031;
constexpr int kDeepPhotos = 100;
constexpr uint32_t kDeepSeed = 9203;

#include "tests/photo/SeededPhotoDigests.inc"
#include "tests/photo/DeepPlanePhotoDigests.inc"

uint64_t Fnv1a(const uint8_t* data, std::size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

void PutInt32(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Turn symbol for a change of direction (the inverse of the decoder's table).
int TurnSymbol(int from, int to) {
  int change = to - from;
  if (change > 4) change -= 8;
  if (change < -4) change += 8;
  static const int kSymbolOf[9] = {7, 5, 3, 1, 0, 2, 4, 6, 7};  // change -4..+4
  return kSymbolOf[change + 4];
}

// A closed contour inside the picture: an octagon (or a rectangle) of random size.
std::vector<int> ContourDirections(std::mt19937& random, int& x, int& y) {
  const int w = 2 + static_cast<int>(random() % 30);
  const int h = 2 + static_cast<int>(random() % 40);
  const int cut = static_cast<int>(random() % 4);  // diagonal corner length, 0: rectangle
  x = cut + static_cast<int>(random() % static_cast<unsigned>(wlt::kWidth - w - 2 * cut - 1));
  y = static_cast<int>(random() % static_cast<unsigned>(wlt::kHeight - h - 2 * cut - 1));
  std::vector<int> d;
  auto run = [&](int dir, int n) {
    for (int i = 0; i < n; ++i) d.push_back(dir);
  };
  run(0, w);
  run(1, cut);
  run(2, h);
  run(3, cut);
  run(4, w);
  run(5, cut);
  run(6, h);
  run(7, cut);
  return d;
}

std::vector<uint8_t> ShapeSegment(std::mt19937& random) {
  QmTestEncoder enc;
  QmTestEncoder::Context bit;
  std::vector<QmTestEncoder::Context> directions(8);
  const int referenceFlag = random() % 5 == 0 ? 1 : 0;
  enc.EncodeBits(bit, static_cast<uint32_t>(referenceFlag), 1);
  if (referenceFlag == 0) {
    for (int i = 0; i < 3; ++i) enc.EncodeBits(bit, random() & 0xFF, 8);
  } else {
    for (int p = 0; p < 4; ++p) {
      enc.EncodeBits(bit, random() % 102, 9);
      enc.EncodeBits(bit, random() % 126, 9);
      for (int i = 0; i < 3; ++i) enc.EncodeBits(bit, random() & 0xFF, 8);
    }
  }
  const int contours = static_cast<int>(random() % 4);  // 0 now and then: all inside
  enc.EncodeBits(bit, static_cast<uint32_t>(contours), 8);
  for (int k = 0; k < contours; ++k) {
    int x = 0, y = 0;
    const std::vector<int> d = ContourDirections(random, x, y);
    enc.EncodeBits(bit, static_cast<uint32_t>(d.size()), 16);
    enc.EncodeBits(bit, static_cast<uint32_t>(x), 12);
    enc.EncodeBits(bit, static_cast<uint32_t>(y), 12);
    enc.EncodeSymbol(directions, 8, d[0]);
    for (std::size_t i = 1; i < d.size(); ++i) enc.EncodeSymbol(directions, 8, TurnSymbol(d[i - 1], d[i]));
  }
  if (contours > 0) {
    const int two = static_cast<int>(random() % 2);
    enc.EncodeBits(bit, static_cast<uint32_t>(two), 1);
    if (two == 1) enc.EncodeBits(bit, random() % 2, 1);
  }
  return QmTestEncoder::Segment(enc.Finish(), static_cast<int>(random() % 3));
}

// One pass: V, then per component its bit-plane count and a segment of random coded bytes.
// Bit-plane counts of the passes: 0..12 as in real photos, or with `deep` up to 34 so that
// coefficients reach the sizes where the inverse must not overflow.
int PlaneCount(std::mt19937& random, bool deep) {
  return static_cast<int>(deep ? 14 + random() % 21 : random() % 13);
}

void AppendPass(std::mt19937& random, std::vector<uint8_t>& payload, int64_t room, bool deep) {
  const int64_t v = 4 + static_cast<int64_t>(random() % static_cast<unsigned>(std::max<int64_t>(1, room - 34)));
  PutInt32(payload, static_cast<int32_t>(v));
  const wlt::PassBudgets budgets = wlt::ComputeBudgets(v);
  for (int c = 0; c < 3; ++c) {
    payload.push_back(static_cast<uint8_t>(PlaneCount(random, deep)));
    for (int64_t i = 0; i + 1 < budgets.bytes[c]; ++i) {
      payload.push_back(i == 0 ? wlt::kSegmentMarker : static_cast<uint8_t>(random()));
    }
  }
}

std::vector<uint8_t> SeededPhoto(std::mt19937& random, bool deep) {
  std::vector<uint8_t> payload;
  const int shapeMode = static_cast<int>(random() % 4);
  const int levels = static_cast<int>(random() % 8);
  payload.push_back(static_cast<uint8_t>((3 << 6) | (shapeMode << 4) | levels));
  if (shapeMode != 0) {
    const std::vector<uint8_t> shape = ShapeSegment(random);
    PutInt32(payload, static_cast<int32_t>(shape.size()));
    payload.insert(payload.end(), shape.begin(), shape.end());
  }
  const int64_t left = static_cast<int64_t>(wlt::kPayloadSize) - static_cast<int64_t>(payload.size());
  // Two passes share the room when the shape asks for two regions; a second pass that
  // the shape does not ask for is never read.
  AppendPass(random, payload, left / 2, deep);
  AppendPass(random, payload, static_cast<int64_t>(wlt::kPayloadSize) - static_cast<int64_t>(payload.size()), deep);
  payload.resize(wlt::kPayloadSize, 0);
  return phototest::MakePhoto(payload);
}

void ExpectRecordedPictures(uint32_t seed, bool deep, const uint64_t* digests, int count) {
  const bool record = std::getenv("KRDX_RECORD_PHOTO_DIGESTS") != nullptr;
  std::mt19937 random(seed);
  std::vector<uint8_t> bmp(wlt::kBmpSize);
  int mismatches = 0;
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> photo = SeededPhoto(random, deep);
    CWl2Jpeg decoder;
    ASSERT_TRUE(decoder.Decode(photo.data(), bmp.data())) << i;
    const uint64_t digest = Fnv1a(bmp.data(), bmp.size());
    if (record) std::printf("0x%016llxull,\n", static_cast<unsigned long long>(digest));
    if (digest != digests[i] && ++mismatches <= 10) ADD_FAILURE() << "photo " << i;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(SeededPhotoDigestTest, PicturesMatchTheRecordedOnes) {
  static_assert(sizeof(kSeededDigests) / sizeof(kSeededDigests[0]) == kPhotos, "one digest per photo");
  ExpectRecordedPictures(kSeed, false, kSeededDigests, kPhotos);
}

// Deep bit-planes: coefficients up to 2^30, so the inverse's guarded paths are taken too.
TEST(SeededPhotoDigestTest, DeepPlanePicturesMatchTheRecordedOnes) {
  static_assert(sizeof(kDeepDigests) / sizeof(kDeepDigests[0]) == kDeepPhotos, "one digest per photo");
  ExpectRecordedPictures(kDeepSeed, true, kDeepDigests, kDeepPhotos);
}

}  // namespace
}  // namespace krdx
