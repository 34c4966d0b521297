// The encoder's arithmetic coder: the T.81 known-answer sequence, this format's framing
// (marker, FF 00 stuffing, unread last byte) and the symbol trees shared with the reader.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tools/wltenc/QmCoder.h"

namespace krdx::wltenc {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct KnownAnswer {
  std::vector<uint8_t> coded;
  std::vector<int> decisions;
};

KnownAnswer LoadKnownAnswer() {
  std::ifstream in(std::string(KRDX_TEST_DATA_DIR) + "/qm-known-answer.txt");
  KnownAnswer ka;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    if (key == "coded") ka.coded = FromHex(value);
    if (key == "decisions") {
      for (uint8_t byte : FromHex(value)) {
        for (int b = 7; b >= 0; --b) ka.decisions.push_back((byte >> b) & 1);
      }
    }
  }
  return ka;
}

TEST(QmEncoder, ReproducesTheT81KnownAnswerSequence) {
  const KnownAnswer ka = LoadKnownAnswer();
  ASSERT_EQ(ka.decisions.size(), 256u);
  ASSERT_EQ(ka.coded.size(), 32u);
  QmEncoder enc;
  QmContext cx;
  for (int d : ka.decisions) enc.Encode(cx, d);
  const std::vector<uint8_t> out = enc.Finish();
  // The published bytes end with the FF D9 marker that closes a JPEG scan (and a 00); the
  // coded data are everything before it, stuffed FF 00 pair included.
  const std::vector<uint8_t> data(ka.coded.begin(), ka.coded.end() - 3);
  EXPECT_EQ(out, data);
}

TEST(QmDecoder, DecodesTheKnownAnswerFramedAsASegment) {
  const KnownAnswer ka = LoadKnownAnswer();
  std::vector<uint8_t> seg{kSegmentMarker};
  seg.insert(seg.end(), ka.coded.begin(), ka.coded.end());
  seg.push_back(0);  // never read
  QmDecoder dec;
  ASSERT_TRUE(dec.Init(seg.data(), static_cast<int64_t>(seg.size())));
  SymbolModel bit(2);
  for (size_t i = 0; i < ka.decisions.size(); ++i) {
    ASSERT_EQ(dec.DecodeSymbol(bit), ka.decisions[i]) << "decision " << i;
  }
}

TEST(QmDecoder, RefusesASegmentWithoutItsMarker) {
  const uint8_t seg[4] = {0x70, 0x12, 0x34, 0x00};
  QmDecoder dec;
  EXPECT_FALSE(dec.Init(seg, 4));
}

TEST(QmDecoder, NeverReadsTheLastByteOfASegment) {
  // Marker, two data bytes and a last byte: whatever the last byte holds, the reader sees 0.
  const uint8_t a[4] = {kSegmentMarker, 0x9C, 0x3E, 0x00};
  const uint8_t b[4] = {kSegmentMarker, 0x9C, 0x3E, 0xFF};
  QmDecoder da, db;
  ASSERT_TRUE(da.Init(a, 4));
  ASSERT_TRUE(db.Init(b, 4));
  EXPECT_EQ(da.Consumed(), 3);  // marker and the two bytes of the initial fill
  for (int i = 0; i < 64; ++i) ASSERT_EQ(da.DecodeBits(1), db.DecodeBits(1)) << "bit " << i;
  EXPECT_EQ(da.Consumed(), db.Consumed());
  EXPECT_GT(da.Consumed(), 5);  // zero-fed bytes are counted too
}

TEST(SymbolModel, TreesSplitTheAlphabetInHalvesLeftTakingTheExtraSymbol) {
  struct Case {
    int n;
    int symbol;
    std::vector<std::pair<int, int>> path;
  };
  const Case cases[] = {
      {2, 0, {{0, 0}}},
      {2, 1, {{0, 1}}},
      {3, 0, {{0, 0}, {1, 0}}},
      {3, 1, {{0, 0}, {1, 1}}},
      {3, 2, {{0, 1}}},
      {4, 2, {{0, 1}, {2, 0}}},
      {4, 3, {{0, 1}, {2, 1}}},
      {8, 3, {{0, 0}, {1, 1}, {3, 1}}},
      {8, 4, {{0, 1}, {4, 0}, {5, 0}}},
      {8, 7, {{0, 1}, {4, 1}, {6, 1}}},
  };
  for (const Case& c : cases) {
    SymbolModel m(c.n);
    EXPECT_EQ(m.Path(c.symbol), c.path) << "n=" << c.n << " symbol " << c.symbol;
  }
}

// Random multi-context symbol streams, dense in 0xFF bytes and carries, round-trip through the
// format's framing; every 0xFF in the data is followed by a stuffed 0x00.
TEST(QmCoder, SymbolStreamsRoundTripThroughStuffedSegments) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    const int n = 50 + static_cast<int>(rng() % 3000);
    std::vector<SymbolModel> models{SymbolModel(2), SymbolModel(3), SymbolModel(4), SymbolModel(8)};
    std::vector<std::pair<int, int>> symbols;
    const int skew = static_cast<int>(seed % 4);
    for (int i = 0; i < n; ++i) {
      const int m = static_cast<int>(rng() % 4);
      const int k = models[m].Symbols();
      const int s = (rng() % 8 < static_cast<uint32_t>(4 + skew)) ? 0 : static_cast<int>(rng() % k);
      symbols.emplace_back(m, s);
    }
    QmEncoder enc;
    for (auto [m, s] : symbols) enc.EncodeSymbol(models[m], s);
    enc.EncodeBits(0xABCDEF, 24);
    const std::vector<uint8_t> coded = enc.Finish();
    for (size_t i = 0; i + 1 < coded.size(); ++i) {
      if (coded[i] == 0xFF) {
        ASSERT_EQ(coded[i + 1], 0x00) << "seed " << seed;
      }
    }
    const std::vector<uint8_t> seg = MakeSegment(coded, coded.size() + 2);
    QmDecoder dec;
    ASSERT_TRUE(dec.Init(seg.data(), static_cast<int64_t>(seg.size())));
    std::vector<SymbolModel> fresh{SymbolModel(2), SymbolModel(3), SymbolModel(4), SymbolModel(8)};
    for (size_t i = 0; i < symbols.size(); ++i) {
      ASSERT_EQ(dec.DecodeSymbol(fresh[symbols[i].first]), symbols[i].second)
          << "seed " << seed << " symbol " << i;
    }
    EXPECT_EQ(dec.DecodeBits(24), 0xABCDEFu) << "seed " << seed;
  }
}

}  // namespace
}  // namespace krdx::wltenc
