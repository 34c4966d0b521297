/*
 * Tests the QM entropy decoder, its probability table and its symbol trees against data files,
 * hand-worked register values and the tests' own encoder. A segment of bytes is wrapped in a
 * staging buffer, Init() checks the marker and loads the code register, and decisions are then
 * decoded through adaptive models. Since every decision changes the model it uses, encoder and
 * decoder must go through the same models in the same order. One last test covers the picture
 * decoder's refusal of a null photo.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "photo/QmDecoder.h"
#include "photo/SymbolModel.h"
#include "photo/Wl2Jpeg.h"
#include "tests/photo/PhotoTestSupport.h"

namespace krdx {
namespace wlt {
namespace {

using phototest::DataValue;
using phototest::FromHex;
using phototest::QmTestEncoder;
using phototest::ReadDataFile;

// The staging buffer points into this object's own bytes and the decoder is given the address of
// staging, so a Segment must outlive its decoder and must not be copied for use after the original
// is gone.
struct Segment {
  std::vector<uint8_t> bytes;
  StagingBuffer staging;
  explicit Segment(std::vector<uint8_t> b) : bytes(std::move(b)) {
    staging = StagingBuffer{bytes.data(), bytes.size(), 0};
  }
};

TEST(QmStatesTest, TableMatchesTheProbabilityStatesFile) {
  std::istringstream lines(ReadDataFile("qm-probability-states.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int index, nlps, nmps, exchange;
    std::string qe;
    f >> index >> qe >> nlps >> nmps >> exchange;
    // Stops a bad index in the file before it is used to read the table.
    ASSERT_LT(index, kQmStateCount);
    EXPECT_EQ(kQmStates[index].qe, std::stoi(qe, nullptr, 16)) << index;
    EXPECT_EQ(kQmStates[index].nextLps, nlps) << index;
    EXPECT_EQ(kQmStates[index].nextMps, nmps) << index;
    EXPECT_EQ(kQmStates[index].exchange, exchange) << index;
    ++rows;
  }
  // Catches a missing or shortened file, which would otherwise pass with few or no comparisons.
  EXPECT_EQ(rows, kQmStateCount);
  // The table has one more entry after the counted states; it is not in the file and is checked
  // here by value.
  const QmState spare = kQmStates[kQmStateCount];
  EXPECT_EQ(spare.qe, 0);
  EXPECT_EQ(spare.nextLps, 1);
  EXPECT_EQ(spare.nextMps, 1);
  EXPECT_EQ(spare.exchange, 0);
}

// Unpacks the decisions from the highest bit down: the byte 0x35 gives 0, 0, 1, 1, 0, 1, 0, 1. The
// 32 bytes of the sequence thus become 256 decisions.
std::vector<int> KnownDecisions() {
  const std::vector<uint8_t> packed = FromHex(DataValue(ReadDataFile("qm-known-answer.txt"), "decisions"));
  std::vector<int> decisions;
  for (uint8_t byte : packed) {
    for (int bit = 7; bit >= 0; --bit) decisions.push_back((byte >> bit) & 1);
  }
  return decisions;
}

TEST(QmDecoderTest, ReproducesTheKnownAnswerSequence) {
  const std::vector<uint8_t> coded = FromHex(DataValue(ReadDataFile("qm-known-answer.txt"), "coded"));
  ASSERT_EQ(coded.size(), 32u);
  std::vector<uint8_t> framed{kSegmentMarker};
  framed.insert(framed.end(), coded.begin(), coded.end());
  // The decoder never takes the last byte of a segment, so without this extra one the final coded
  // byte would be lost.
  framed.push_back(0);
  Segment segment(framed);
  QmDecoder decoder(kQmStates, &segment.staging);
  ASSERT_TRUE(decoder.Init(static_cast<int64_t>(framed.size())));
  // A two-symbol model has a single node, so each DecodeSymbol() call is exactly one binary
  // decision.
  SymbolModel model(2);
  const std::vector<int> expected = KnownDecisions();
  ASSERT_EQ(expected.size(), 256u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(decoder.DecodeSymbol(model), expected[i]) << "decision " << i;
  }
}

TEST(QmDecoderTest, ReferenceEncoderReproducesTheKnownCodedBytes) {
  // Checks the tests' own encoder against the same sequence, so the round trips below
  // stand on an independent coder.
  const std::string text = ReadDataFile("qm-known-answer.txt");
  const std::vector<uint8_t> coded = FromHex(DataValue(text, "coded"));
  QmTestEncoder encoder;
  QmTestEncoder::Context context;
  for (int d : KnownDecisions()) encoder.Encode(context, d);
  const std::vector<uint8_t> out = encoder.Finish();
  // The known bytes end with a marker pair FF D9 and a 00 that follow the coded data.
  const std::vector<uint8_t> data(coded.begin(), coded.end() - 3);
  // Finish() always writes the last two register bytes, even when they are zero, so its output may
  // run past the known data; only the common prefix is compared, and this check keeps that range
  // valid.
  ASSERT_GE(out.size(), data.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(data.size())), data);
}

TEST(QmDecoderTest, InitRefusesASegmentWithoutItsMarker) {
  Segment segment({0x6E, 0x12, 0x34, 0x56});
  QmDecoder decoder(kQmStates, &segment.staging);
  EXPECT_FALSE(decoder.Init(4));
  // The marker byte is taken before it is compared, so a refused segment still counts one byte as
  // consumed.
  EXPECT_EQ(decoder.Consumed(), 1);
  EXPECT_EQ(segment.staging.readPosition, 1u);
}

TEST(QmDecoderTest, StuffedPairAddsFF00AndOtherPairsAddNothing) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t c;
    int64_t consumed;
  };
  // Init() puts the first data byte in bits 24 to 31 of C and the second in bits 16 to 23. In the
  // second case the pair FF 01 leaves the upper eight bits zero, yet 12 still lands in its usual
  // place. The consumed count includes the marker and both bytes of a pair: 1 + 2 + 1 = 4.
  const Case cases[] = {
      {{0x6F, 0xFF, 0x00, 0x12, 0x34, 0x00}, 0xFF120000u, 4},
      {{0x6F, 0xFF, 0x01, 0x12, 0x34, 0x00}, 0x00120000u, 4},  // FF 01 consumed, no bits
      {{0x6F, 0x12, 0x34, 0x56, 0x00}, 0x12340000u, 3},
  };
  for (const Case& c : cases) {
    Segment segment(c.bytes);
    QmDecoder decoder(kQmStates, &segment.staging);
    ASSERT_TRUE(decoder.Init(static_cast<int64_t>(c.bytes.size())));
    EXPECT_EQ(decoder.A(), 0x10000u);
    EXPECT_EQ(decoder.C(), c.c);
    EXPECT_EQ(decoder.Consumed(), c.consumed);
  }
}

TEST(QmDecoderTest, LastSegmentByteIsNeverTakenAndZerosFollow) {
  // S = 5: marker, data bytes 1..3, and byte 4 that is never read.
  Segment segment({0x6F, 0xA5, 0x5A, 0xC3, 0xEE, 0x99, 0x99});
  QmDecoder decoder(kQmStates, &segment.staging);
  ASSERT_TRUE(decoder.Init(5));
  // The symbols do not matter here; decoding only makes the decoder ask for more bytes. Init()
  // takes three, C3 makes four, and the two supplied zeros bring Consumed() to 6 while
  // readPosition stays at 4.
  SymbolModel model(2);
  while (decoder.Consumed() < 6) decoder.DecodeSymbol(model);
  EXPECT_EQ(decoder.Consumed(), 6);  // S + 1 after the second zero byte
  EXPECT_EQ(segment.staging.readPosition, 4u);  // bytes 0..3 taken, byte 4 never
}

TEST(QmDecoderTest, FreshModelDecidesWithFirstStateAndMpsZero) {
  SymbolModel model(2);
  EXPECT_EQ(model.At(0).qe, 0x5A1D);
  EXPECT_EQ(model.At(0).mps, 0);
  EXPECT_EQ(model.At(0).state, 0);
  // Code register 0. The first decision is the MPS and leaves A = 0xA5E3 >= 0x8000 (no
  // renormalisation, state kept); in the second A - Qe falls below Qe: the conditional
  // exchange gives 1, and state 0's exchange flag turns the MPS to 1.
  Segment segment({0x6F, 0, 0, 0, 0, 0, 0});
  QmDecoder decoder(kQmStates, &segment.staging);
  ASSERT_TRUE(decoder.Init(7));
  EXPECT_EQ(decoder.DecodeSymbol(model), 0);
  EXPECT_EQ(decoder.A(), 0xA5E3u);
  EXPECT_EQ(model.At(0).state, 0);
  EXPECT_EQ(decoder.DecodeSymbol(model), 1);
  EXPECT_EQ(model.At(0).mps, 1);
  EXPECT_EQ(model.At(0).state, 1);
  EXPECT_EQ(model.At(0).qe, 0x2586);
  // 0xA5E3 - 0x5A1D = 0x4BC6 is below 0x8000, and one doubling gives 0x978C, so renormalisation
  // shifts exactly once.
  EXPECT_EQ(decoder.A(), (0xA5E3u - 0x5A1D) << 1);
}

// ReadBits() must equal the same number of decisions from one fresh two-symbol model, highest bit
// first, so decisions 1, 0, 1 read as 5. Each decoder gets its own Segment because reading moves
// the staging position.
TEST(QmDecoderTest, ReadBitsShareOneAdaptiveNode) {
  std::vector<uint8_t> bytes{0x6F, 0x9B, 0x31, 0xE4, 0x07, 0x52, 0x00};
  Segment a(bytes);
  Segment b(bytes);
  QmDecoder bits(kQmStates, &a.staging);
  QmDecoder symbols(kQmStates, &b.staging);
  ASSERT_TRUE(bits.Init(7));
  ASSERT_TRUE(symbols.Init(7));
  SymbolModel model(2);
  uint32_t expected = 0;
  for (int i = 0; i < 8; ++i) expected = expected * 2 + static_cast<uint32_t>(symbols.DecodeSymbol(model));
  EXPECT_EQ(bits.ReadBits(8), expected);
  EXPECT_EQ(bits.A(), symbols.A());
  EXPECT_EQ(bits.C(), symbols.C());
}

// Expected tree for one alphabet size. Leaves are stored as -(symbol + 1) so that symbol 0 becomes
// -1 and stays distinct from node numbers.
struct TreeCase {
  int symbols;
  // per node: child for decision 0 and 1; negative = leaf -(symbol + 1)
  std::vector<std::pair<int, int>> nodes;
};

TEST(SymbolModelTest, TreesSplitTheAlphabetLeftHeavy) {
  // A node gives count - count / 2 symbols to decision 0, and the nodes of that left part are
  // numbered before those of the right. Three symbols split 2 and 1, so symbol 2 is a leaf of node
  // 0. With eight, the left four use nodes 1 to 3 and the right half starts at node 4.
  const TreeCase cases[] = {
      {2, {{-1, -2}}},
      {3, {{1, -3}, {-1, -2}}},
      {4, {{1, 2}, {-1, -2}, {-3, -4}}},
      {8, {{1, 4}, {2, 3}, {-1, -2}, {-3, -4}, {5, 6}, {-5, -6}, {-7, -8}}},
  };
  for (const TreeCase& c : cases) {
    SymbolModel model(c.symbols);
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      const int expected[2] = {c.nodes[i].first, c.nodes[i].second};
      for (int d = 0; d < 2; ++d) {
        const SymbolModel::Child child = model.At(static_cast<int>(i)).child[d];
        const int got = child.leaf ? -(child.value + 1) : child.value;
        EXPECT_EQ(got, expected[d]) << "n=" << c.symbols << " node " << i << " decision " << d;
      }
    }
  }
}

TEST(SymbolModelTest, ThreeSymbolModelTakesOneDecisionForSymbolTwo) {
  // Symbol 2 is coded as the single decision 1 at node 0: a two-symbol model decoding
  // the same bytes sees that decision and the same registers afterwards.
  QmTestEncoder encoder;
  QmTestEncoder::Context node0;
  encoder.Encode(node0, 1);
  const std::vector<uint8_t> segment = QmTestEncoder::Segment(encoder.Finish());
  Segment a(segment);
  Segment b(segment);
  QmDecoder three(kQmStates, &a.staging);
  QmDecoder two(kQmStates, &b.staging);
  ASSERT_TRUE(three.Init(static_cast<int64_t>(segment.size())));
  ASSERT_TRUE(two.Init(static_cast<int64_t>(segment.size())));
  SymbolModel m3(3);
  SymbolModel m2(2);
  EXPECT_EQ(three.DecodeSymbol(m3), 2);
  EXPECT_EQ(two.DecodeSymbol(m2), 1);
  EXPECT_EQ(three.A(), two.A());
  EXPECT_EQ(three.C(), two.C());
}

// Mixes four tree models and 20-bit numbers in one coded stream, which shows that their adaptive
// states stay separate while sharing the same registers.
TEST(QmDecoderTest, RoundTripsRandomSymbolsOfEveryAlphabet) {
  std::mt19937 random(7);
  const int alphabets[] = {2, 3, 4, 8};
  std::vector<std::pair<int, int>> sent;  // model index, symbol
  QmTestEncoder encoder;
  // Eight contexts per model cover the largest tree, which has seven nodes; smaller alphabets
  // leave the rest unused.
  std::vector<std::vector<QmTestEncoder::Context>> contexts(4, std::vector<QmTestEncoder::Context>(8));
  QmTestEncoder::Context bitContext;
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 3000; ++i) {
    const int m = static_cast<int>(random() % 4);
    // skewed symbols so the states move far from the start
    const int symbol = static_cast<int>(random() % 5 == 0 ? random() % alphabets[m] : 0);
    encoder.EncodeSymbol(contexts[m], alphabets[m], symbol);
    sent.emplace_back(m, symbol);
    // A number follows the symbol at i = 0, 100, 200 and so on, 30 in all; the decoding loop must
    // use the same condition after its symbol or the stream falls out of step.
    if (i % 100 == 0) {
      numbers.push_back(random() & 0xFFFFF);
      encoder.EncodeBits(bitContext, numbers.back(), 20);
    }
  }
  const std::vector<uint8_t> segment = QmTestEncoder::Segment(encoder.Finish());
  Segment s(segment);
  QmDecoder decoder(kQmStates, &s.staging);
  ASSERT_TRUE(decoder.Init(static_cast<int64_t>(segment.size())));
  std::vector<SymbolModel> models{SymbolModel(2), SymbolModel(3), SymbolModel(4), SymbolModel(8)};
  std::size_t number = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(decoder.DecodeSymbol(models[sent[i].first]), sent[i].second) << i;
    if (i % 100 == 0) {
      ASSERT_EQ(decoder.ReadBits(20), numbers[number++]) << i;
    }
  }
  // Consumed() also counts zeros supplied after the segment's end, so it would exceed the size
  // once a second such zero was needed.
  EXPECT_LE(decoder.Consumed(), static_cast<int64_t>(segment.size()));
}

TEST(Wl2JpegTest, ConstructorLeavesTheDecoderReady) {
  CWl2Jpeg decoder;
  std::vector<uint8_t> bmp(38862, 0xAB);
  // A null photo must be refused before the output is touched, which the unchanged first byte
  // checks.
  EXPECT_FALSE(decoder.Decode(nullptr, bmp.data()));
  EXPECT_EQ(bmp[0], 0xAB);
}

}  // namespace
}  // namespace wlt
}  // namespace krdx
