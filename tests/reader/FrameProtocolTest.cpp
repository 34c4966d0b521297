// The frame protocol over a scripted host pipe: the exact bytes of command frames, how
// answers come back in pieces, the error codes, the sequence number and the watchdog.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/Clock.h"
#include "reader/CardReader.h"
#include "tests/reader/ScriptedPipe.h"

namespace krdx {
extern uint32_t g_frameCounter;
}

namespace krdx::testing {
namespace {

Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x30 + i * 7);
  return bytes;
}

uint8_t XorOf(const Bytes& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum ^= b;
  return sum;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { reader.transferFunction = ScriptedPipe::Function(); }
  void TearDown() override { platform::SetTickSource(nullptr); }

  // One exchange the way the card commands make it.
  bool Exchange(uint8_t code, const Bytes& payload, uint32_t timeoutMs = 1000) {
    reader.errorCode = 1;
    if (!reader.SendFrame(code, payload.data(), static_cast<int32_t>(payload.size()))) {
      return false;
    }
    return reader.ReceiveFrame(timeoutMs);
  }

  ScriptedPipe pipe;
  CCardReader reader;
};

// ---- command frames -------------------------------------------------------------------

struct FrameSize {
  size_t payload;
  size_t frame;  // frame bytes the pipe carries
  uint8_t lengthByte;
  size_t pieces;  // 64-byte pieces handed to the pipe
};

class FrameSizeTest : public FrameTest, public ::testing::WithParamInterface<FrameSize> {};

TEST_P(FrameSizeTest, FrameLayoutAndPieces) {
  const FrameSize c = GetParam();
  const Bytes payload = Pattern(c.payload);
  reader.sequence = 0x5A;
  ASSERT_TRUE(reader.SendFrame(0x42, payload.data(), static_cast<int32_t>(payload.size())));

  ASSERT_EQ(c.pieces, pipe.sent.size());
  for (const Bytes& piece : pipe.sent) {
    ASSERT_EQ(256u, piece.size());
    EXPECT_EQ(Bytes(192, 0), Bytes(piece.begin() + 64, piece.end())) << "zeros after the piece";
  }
  const Bytes all = pipe.SentBytes();
  EXPECT_EQ(c.lengthByte, all[0]);
  // The pipe carries c.frame bytes of the frame, then zeros.
  const Bytes carried(all.begin(), all.begin() + static_cast<long>(c.frame));
  EXPECT_EQ(0, std::memcmp(carried.data(), reader.commandFrame, carried.size()));
  EXPECT_EQ(Bytes(all.size() - c.frame, 0),
            Bytes(all.begin() + static_cast<long>(c.frame), all.end()));

  // The whole frame, also past what the pipe carried, as the reader object keeps it.
  const Bytes whole(reader.commandFrame, reader.commandFrame + c.payload + kCommandOverhead);
  EXPECT_EQ(0, XorOf(whole)) << "the checksum makes the whole frame XOR to 0";
  const Command command = DecodeCommand(whole);
  EXPECT_EQ(0x5A, command.sequence);
  EXPECT_EQ(0x42, command.code);
  EXPECT_EQ(payload, command.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameSizeTest,
    ::testing::Values(FrameSize{0, 10, 9, 1}, FrameSize{1, 11, 10, 1}, FrameSize{54, 64, 63, 1},
                      // over 64 bytes: 256 bytes go over, the frame and zeros
                      FrameSize{55, 65, 0xFF, 4}, FrameSize{246, 256, 0xFF, 4},
                      // over 256 bytes: the pipe takes the first 256 only
                      FrameSize{247, 256, 0xFF, 4}, FrameSize{290, 256, 0xFF, 4}),
    [](const auto& info) { return "payload" + std::to_string(info.param.payload); });

TEST_F(FrameTest, MaskIndexRunsPastByteRange) {
  // With a zero payload every masked byte is K(i mod 4) xor (i mod 256): at i = 256 the
  // index contributes 0 again, so the byte equals the key byte itself.
  const Bytes zeros(290, 0);
  ASSERT_TRUE(reader.SendFrame(0x0E, zeros.data(), 290));
  const Bytes frame(reader.commandFrame, reader.commandFrame + 300);
  for (size_t i = 4; i < 294; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(frame[1 + i % 4] ^ (i % 256)), frame[5 + i]) << "i=" << i;
  }
  EXPECT_EQ(frame[1], frame[5 + 256]);
  EXPECT_EQ(frame[2] ^ 1, frame[5 + 257]);
}

TEST_F(FrameTest, NullPayloadSendsZeros) {
  ASSERT_TRUE(reader.SendFrame(0x03, nullptr, 4));
  EXPECT_EQ(Bytes(4, 0), DecodeCommand(pipe.LastFrame()).payload);
}

TEST_F(FrameTest, PayloadOverFrameBufferIsRefused) {
  const Bytes big(291, 1);
  EXPECT_FALSE(reader.SendFrame(0x0E, big.data(), 291));
  EXPECT_FALSE(reader.SendFrame(0x0E, big.data(), -1));
  EXPECT_TRUE(pipe.sent.empty());
}

// Within one second the generator gives the same two values every frame and only the
// counter tells the seeds apart. The key is seed XOR (four digest characters), which is not
// one-to-one: two seeds a few counts apart may share a key when their digests begin with
// the same three characters (about once in 40 runs of 64 frames), so the test holds the
// contract to what it promises, consecutive keys, where a clash is a few in a million.
TEST_F(FrameTest, ConsecutiveKeysDifferAndCounterCounts) {
  constexpr int kFrames = 16;
  const uint32_t before = g_frameCounter;
  uint32_t previous = 0;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(reader.SendFrame(0x0B, nullptr, 0));
    const Bytes& piece = pipe.sent.back();  // one piece per 10-byte frame
    const uint32_t key = DecodeCommand(Bytes(piece.begin(), piece.begin() + 10)).key;
    if (i > 0) {
      EXPECT_NE(previous, key) << "frame " << i << " repeats the key before it";
    }
    previous = key;
  }
  EXPECT_EQ(before + kFrames, g_frameCounter);
}

TEST_F(FrameTest, LinkRefusingThePieceFailsTheSend) {
  pipe.sendResult = 2;  // anything but 1 is a failure
  EXPECT_FALSE(reader.SendFrame(0x0B, nullptr, 0));
}

TEST_F(FrameTest, NoLinkSendsNothing) {
  reader.transferFunction = nullptr;
  reader.errorCode = 7;
  EXPECT_FALSE(reader.SendFrame(0x0B, nullptr, 0));
  EXPECT_FALSE(reader.ReceiveFrame(1000));
  EXPECT_EQ(7, reader.errorCode);
  EXPECT_TRUE(pipe.sent.empty());
}

// ---- answers --------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  // Builds the pieces for the command's key.
  std::function<std::vector<Bytes>(uint32_t key, uint8_t sequence)> pieces;
  bool result;
  int32_t errorCode;
  int sequenceAfter;  // -1: the answer's own (0x42); otherwise the command's plus this
};

class AnswerTest : public FrameTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, ResultErrorCodeAndSequence) {
  const AnswerCase c = GetParam();
  pipe.responder = [&c](const Bytes& bytes) {
    const Command command = DecodeCommand(ScriptedPipe::TrimFrame(bytes));
    return c.pieces(command.key, command.sequence);
  };
  reader.sequence = 0x10;
  EXPECT_EQ(c.result, Exchange(0x01, {0x26}));
  EXPECT_EQ(c.errorCode, reader.errorCode);
  EXPECT_EQ(c.sequenceAfter < 0 ? 0x42 : 0x10 + c.sequenceAfter, reader.sequence);
}

Bytes Good(uint32_t key) { return EncodeAnswer(key, 0x42, 0, {0x44, 0x00}); }

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        AnswerCase{"WholeAnswerInOnePiece",
                   [](uint32_t k, uint8_t) { return AnswerPieces(Good(k), 255, 254); }, true, 0,
                   -1},
        AnswerCase{"AnswerInSmallPiecesWithHeaders",
                   [](uint32_t k, uint8_t) { return AnswerPieces(Good(k), 2, 1); }, true, 0, -1},
        AnswerCase{"LaterPieceOffersMoreThanMissing",
                   [](uint32_t k, uint8_t) {
                     auto p = AnswerPieces(Good(k), 3, 10);
                     p.back()[0] = 60;  // claims bytes past the frame's end
                     return p;
                   },
                   true, 0, -1},
        AnswerCase{"StatusErrorGivesTheReadersByte",
                   [](uint32_t k, uint8_t) {
                     return AnswerPieces(EncodeAnswer(k, 0x42, 1, {0x37}), 255, 254);
                   },
                   false, 0x37, -1},
        AnswerCase{"ReaderErrorByteZeroIsStillAFailure",
                   [](uint32_t k, uint8_t) {
                     return AnswerPieces(EncodeAnswer(k, 0x42, 0x80, {0x00}), 255, 254);
                   },
                   false, 0, -1},
        AnswerCase{"BadChecksumIsFiveAndStillCounts",
                   [](uint32_t k, uint8_t) {
                     Bytes a = Good(k);
                     a.back() ^= 0x01;
                     return AnswerPieces(a, 255, 254);
                   },
                   false, 5, 1},
        AnswerCase{"LengthByteZeroIsFour",
                   [](uint32_t, uint8_t) { return std::vector<Bytes>{{0x01, 0x00}}; }, false, 4,
                   0},
        AnswerCase{"NoAnswerIsThree", [](uint32_t, uint8_t) { return std::vector<Bytes>{}; },
                   false, 3, 0},
        AnswerCase{"FirstPieceWithoutBytesIsThree",
                   [](uint32_t, uint8_t) { return std::vector<Bytes>{{0x00}}; }, false, 3, 0},
        AnswerCase{"LaterPieceWithCountZeroIsThree",
                   [](uint32_t k, uint8_t) {
                     auto p = AnswerPieces(Good(k), 3, 254);
                     p.back() = {0x00};
                     return p;
                   },
                   false, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, AnswerDataIsUnmaskedInPlace) {
  const Bytes data = Pattern(251);  // the largest answer: L = 255
  pipe.AnswerEveryCommandWith(data);
  ASSERT_TRUE(Exchange(0x0E, {0x00, 0x05, 1, 2, 3, 4, 5}));
  EXPECT_EQ(255, reader.answerFrame[0]);
  EXPECT_EQ(0, reader.answerFrame[2]);
  EXPECT_EQ(251, reader.answerFrame[3]);
  EXPECT_EQ(0, std::memcmp(data.data(), reader.answerFrame + 4, data.size()));
}

TEST_F(FrameTest, NextCommandCarriesTheAnswersSequence) {
  pipe.responder = [](const Bytes& bytes) {
    const Command c = DecodeCommand(ScriptedPipe::TrimFrame(bytes));
    return AnswerPieces(EncodeAnswer(c.key, 0xC7, 0, {}), 255, 254);
  };
  reader.sequence = 3;
  ASSERT_TRUE(Exchange(0x0B, {0x10, 0x00}));
  EXPECT_EQ(3, DecodeCommand(pipe.LastFrame()).sequence);
  ASSERT_TRUE(Exchange(0x0B, {0x10, 0x00}));
  EXPECT_EQ(0xC7, DecodeCommand(pipe.LastFrame()).sequence);
}

TEST_F(FrameTest, ReceiveResultOtherThanOneIsAReadFailure) {
  pipe.AnswerEveryCommandWith({0x08});
  pipe.receiveResult = 0x101;
  EXPECT_FALSE(Exchange(0x0B, {}));
  EXPECT_EQ(3, reader.errorCode);
}

TEST_F(FrameTest, PipeThatNeverCompletesAnAnswerIsAbandoned) {
  // Every later piece claims one byte, the header byte, and so adds nothing.
  pipe.responder = [](const Bytes&) {
    std::vector<Bytes> pieces{{0x02, 0x09, 0x00}};
    for (int i = 0; i < 1000; ++i) pieces.push_back({0x01, 0xEE});
    return pieces;
  };
  EXPECT_FALSE(Exchange(0x0B, {}));
  EXPECT_EQ(3, reader.errorCode);
  EXPECT_LT(pipe.receiveCalls, 1000);
}

// ---- ApplicationTransfer argument checks ----------------------------------------------

TEST_F(FrameTest, ApplicationTransferRefusesBadArguments) {
  uint8_t buffer[300] = {};
  EXPECT_FALSE(reader.ApplicationTransfer(0, nullptr, 10));
  EXPECT_FALSE(reader.ApplicationTransfer(0, buffer, 0));
  EXPECT_FALSE(reader.ApplicationTransfer(1, buffer, 63));
  EXPECT_TRUE(pipe.sent.empty());
  EXPECT_EQ(0, pipe.receiveCalls);
}

TEST_F(FrameTest, AnswerLongerThanTheCallersRoomIsRefused) {
  pipe.responder = [](const Bytes&) { return std::vector<Bytes>{{0x02, 100, 0x00}}; };
  uint8_t byte = 0;
  ASSERT_TRUE(reader.ApplicationTransfer(0, &byte, 1));
  uint8_t buffer[64] = {};
  EXPECT_FALSE(reader.ApplicationTransfer(1, buffer, 64));  // 101 bytes do not fit in 64
}

// ---- watchdog -------------------------------------------------------------------------

uint32_t g_fakeNow = 0;
uint32_t FakeTicks() { return g_fakeNow; }
uint32_t g_stride = 0;
uint32_t SteppingTicks() { return g_fakeNow += g_stride; }

struct WatchdogCase {
  const char* name;
  uint32_t start;
  uint32_t delayDuringAnswer;  // ticks that pass while the pipe waits for the answer
  bool result;
};

class WatchdogTest : public FrameTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogTest, SlowAnswerExpiresTheExchange) {
  const WatchdogCase c = GetParam();
  g_fakeNow = c.start;
  platform::SetTickSource(&FakeTicks);
  pipe.AnswerEveryCommandWith({0x01});
  bool delayed = false;
  pipe.onReceive = [&] {
    if (!delayed) g_fakeNow += c.delayDuringAnswer;
    delayed = true;
  };
  reader.sequence = 0x20;
  EXPECT_EQ(c.result, Exchange(0x01, {0x26}));
  if (!c.result) {
    EXPECT_EQ(1, reader.errorCode) << "an expired watchdog leaves the caller's code";
    EXPECT_EQ(0x21, reader.sequence) << "counted before the expiry";
  } else {
    EXPECT_EQ(0, reader.errorCode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, WatchdogTest,
    ::testing::Values(WatchdogCase{"JustInTime", 1000, 3000, true},
                      WatchdogCase{"OneMillisecondLate", 1000, 3001, false},
                      WatchdogCase{"AcrossTheTickWrap", 0xFFFFFF00u, 2900, true},
                      WatchdogCase{"LateAcrossTheTickWrap", 0xFFFFFF00u, 3500, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, StalledBuildSendsNothing) {
  g_fakeNow = 50;
  g_stride = 3001;  // every reading of the clock is more than 3000 ms after the last
  platform::SetTickSource(&SteppingTicks);
  EXPECT_FALSE(reader.SendFrame(0x0B, nullptr, 0));
  EXPECT_TRUE(pipe.sent.empty());
}

TEST_F(FrameTest, SteadyClockNeverExpires) {
  g_fakeNow = 50;
  g_stride = 10;  // each step 10 ms after the last: far more than 3000 ms in all
  platform::SetTickSource(&SteppingTicks);
  pipe.AnswerEveryCommandWith(Pattern(200));
  EXPECT_TRUE(Exchange(0x0E, Pattern(290)));
  EXPECT_GT(g_fakeNow, 50u + 3000u);
}

}  // namespace
}  // namespace krdx::testing
