// The simulated reader alone, driven with hand-built command frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/CardFactory.h"
#include "sim/ReaderSim.h"
#include "sim/cards/TypeACard.h"
#include "sim/cards/TypeBCard.h"
#include "sim/cards/FieldOfCards.h"
#include "tests/sim/HostFrames.h"

namespace krdx::sim {
namespace {

using simtest::Command;
using simtest::Decode;

// A card that records what command 14 brought and answers with a scripted reply.
class RecordingCard : public Card {
 public:
  // Command 14 reaches this card without a request before it, so a test can place the card and
  // send the transfer at once.
  CardFamily Family() const override { return CardFamily::kTypeA; }
  std::string Describe() const override { return "recording card"; }
  // out is filled even when answers is false; the return value alone decides whether the simulator
  // passes it on.
  bool TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) override {
    form = "short";
    lastMode = mode;
    lastIn = apdu;
    out = reply;
    return answers;
  }
  // The long form carries no mode, so lastMode keeps its -1, and the table of forms relies on
  // that.
  bool TransferBlock(const Bytes& block, Bytes& out) override {
    form = "long";
    lastIn = block;
    out = reply;
    return answers;
  }
  std::string form;
  int lastMode = -1;
  Bytes lastIn;
  Bytes reply{0x90, 0x00};
  bool answers = true;
};

// One round trip: masks a command, hands it to the simulator and unmasks the answer with the same
// key, which the answer's mask is built from.
simtest::Answer Exchange(ReaderSim& sim, uint8_t code, const Bytes& payload,
                         uint32_t key = 0x5EED1234, uint8_t sequence = 0) {
  return Decode(sim.HandleFrame(Command(key, sequence, code, payload)), key);
}

TEST(SimGolden, DeviceNumberConversationIsByteExact) {
  // Worked out by hand from the frame layout: key 0x11223344, sequence 7, command 31.
  ReaderSim sim;
  sim.SetDeviceSerial(0x12345678);
  sim.SetDeviceType(0x3001);
  // 0x09 is the frame's 10 bytes less one, followed by the key, low byte first. Sequence 7 becomes
  // 0x07 ^ 0x44 ^ 0 = 0x43 and code 31 becomes 0x1F ^ 0x33 ^ 1 = 0x2D; the last byte makes the XOR
  // of the whole frame 0.
  const Bytes command{0x09, 0x44, 0x33, 0x22, 0x11, 0x43, 0x2D, 0x20, 0x12, 0x11};
  // Checks the test's own frame builder against the hand-made bytes before the simulator sees
  // them; the other tests depend on that builder.
  ASSERT_EQ(Command(0x11223344, 7, 31, {}), command);
  // 0x0C is eight data bytes plus 4. Under the mask the sequence is 8, one more than the
  // command's.
  EXPECT_EQ(sim.HandleFrame(command),
            (Bytes{0x0C, 0x8F, 0x97, 0x72, 0x56, 0xD5, 0xA7, 0x6C, 0x2B, 0xBF, 0x9F, 0x72, 0x57}));
}

TEST(SimGolden, BeepWithSequenceWrapIsByteExact) {
  ReaderSim sim;
  const Bytes command{0x0B, 0xA5, 0xA5, 0xA5, 0xA5, 0x5A, 0xAF, 0xA7, 0xA4, 0x95, 0xB2, 0xDA};
  ASSERT_EQ(Command(0xA5A5A5A5, 0xFF, 11, {0x34, 0x12}), command);
  // Sequence 0xFF plus one wraps to 0. Length 0x04 means no data, so the frame is only five bytes
  // long.
  EXPECT_EQ(sim.HandleFrame(command), (Bytes{0x04, 0x66, 0x01, 0xFD, 0x9E}));
  // The payload 34 12 is a 16-bit number with its low byte first.
  EXPECT_EQ(sim.LastBeep(), 0x1234);
}

TEST(SimFrames, LogHoldsTheUnmaskedCommand) {
  ReaderSim sim;
  const Bytes frame = Command(0xDEADBEEF, 42, 20, {'B'});
  sim.HandleFrame(frame);
  std::vector<CommandRecord> log = sim.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].frame, frame);
  EXPECT_EQ(log[0].key, 0xDEADBEEFu);
  EXPECT_EQ(log[0].sequence, 42);
  EXPECT_EQ(log[0].code, 20);
  EXPECT_EQ(log[0].payload, Bytes{'B'});
  EXPECT_TRUE(log[0].checksumOk);
  // Length, sequence, status, data count and checksum: the five bytes of an answer without data.
  EXPECT_EQ(log[0].answer.size(), 5u);
  EXPECT_EQ(log[0].answerStatus, 0);
  EXPECT_TRUE(log[0].answerData.empty());
  sim.HandleFrame(Command(1, 0, 99, {}));
  EXPECT_EQ(sim.LastCommand()->answerStatus, kStatusFailure);
  // A failed command carries its error code as the single data byte.
  EXPECT_EQ(sim.LastCommand()->answerData, Bytes{kErrUnknownCommand});
  sim.ClearLog();
  EXPECT_TRUE(sim.Log().empty());
}

// The sequence is one byte, so 255 is followed by 0. A forced value replaces the computed one for
// a single answer, after which counting goes on from the command's own number.
TEST(SimFrames, AnswerTakesSequencePlusOneOrTheForcedValue) {
  ReaderSim sim;
  EXPECT_EQ(Exchange(sim, 31, {}, 1, 0).sequence, 1);
  EXPECT_EQ(Exchange(sim, 31, {}, 1, 255).sequence, 0);
  sim.ForceNextAnswerSequence(0x77);
  EXPECT_EQ(Exchange(sim, 31, {}, 1, 3).sequence, 0x77);
  EXPECT_EQ(Exchange(sim, 31, {}, 1, 3).sequence, 4);  // forced only once
}

TEST(SimFrames, BadCommandChecksumIsReported) {
  ReaderSim sim;
  Bytes frame = Command(0x01020304, 0, 31, {});
  // One flipped bit in the last byte leaves the frame's layout intact, so only the checksum can be
  // at fault.
  frame.back() ^= 1;
  simtest::Answer a = Decode(sim.HandleFrame(frame), 0x01020304);
  // The simulator still answers, with a well-formed frame of its own, and logs the refused
  // command.
  ASSERT_TRUE(a.checksumOk);
  EXPECT_NE(a.status, 0);
  EXPECT_EQ(a.data, Bytes{kErrBadChecksum});
  EXPECT_FALSE(sim.Log().back().checksumOk);
}

TEST(SimFrames, InconsistentFramesAreBadFrames) {
  ReaderSim sim;
  struct Case {
    const char* what;
    Bytes frame;
  };
  Bytes longMarkedShort = Command(7, 0, 31, {});
  longMarkedShort[0] = 0xFF;  // a 10-byte frame must say 9
  Bytes cutShort = Command(7, 0, 11, {1, 2});
  // Length, key and header take bytes 0 to 8, so index 9 is the first payload byte. The header
  // still announces two bytes.
  cutShort.erase(cutShort.begin() + 9);  // one payload byte missing
  // 60 payload bytes plus 10 make a 70-byte frame, which is past the 64 that a plain length byte
  // may describe.
  Bytes bigUnmarked = Command(7, 0, 14, Bytes(60, 0));
  bigUnmarked[0] = static_cast<uint8_t>(bigUnmarked.size() - 1);  // over 64 needs 0xFF
  // Six bytes hold the length, the key and a checksum, with no room for sequence, code and payload
  // length.
  const Case cases[] = {{"header only", Bytes{0x05, 7, 0, 0, 0, 0}},
                        {"0xFF on a short frame", longMarkedShort},
                        {"payload length larger than the frame", cutShort},
                        {"long frame without 0xFF", bigUnmarked}};
  for (const Case& c : cases) {
    // Fix the checksum so only the layout is wrong.
    Bytes frame = c.frame;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < frame.size(); ++i) sum ^= frame[i];
    frame.back() = sum;
    simtest::Answer a = Decode(sim.HandleFrame(frame), 7);
    EXPECT_NE(a.status, 0) << c.what;
    EXPECT_EQ(a.data, Bytes{kErrBadFrame}) << c.what;
  }
}

TEST(SimFrames, PayloadMaskIndexRunsPast255) {
  // A 258-byte block: frame of 270 bytes, mask index up to 261.
  ReaderSim sim;
  auto card = std::make_shared<RecordingCard>();
  sim.PlaceCard(card);
  Bytes block(258);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  // The long form of command 14 starts with the block's length, high byte first: 0x0102 is 258.
  Bytes payload{0x01, 0x02};
  payload.insert(payload.end(), block.begin(), block.end());
  Bytes frame = Command(0xC0FFEE11, 9, 14, payload);
  ASSERT_EQ(frame.size(), 270u);
  ASSERT_EQ(frame[0], 0xFF);
  simtest::Answer a = Decode(sim.HandleFrame(frame), 0xC0FFEE11);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(card->form, "long");
  // The index counts on from the four header bytes, so block byte 250 has index 256 and is masked
  // like index 0. A mask that went wrong at that point would change the bytes from there on.
  EXPECT_EQ(card->lastIn, block);
  EXPECT_EQ(a.data, (Bytes{0x90, 0x00}));
}

// The frame is the payload plus 10 bytes. Up to 64 bytes the length byte is the frame size less
// one; beyond that it is 0xFF.
struct SizeCase {
  size_t payload;
  uint8_t lengthByte;
};

class SimFrameSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SimFrameSizes, LengthByteAndLongFramesAreRead) {
  ReaderSim sim;
  auto card = std::make_shared<RecordingCard>();
  sim.PlaceCard(card);
  // Long form of command 14 with a block that fills the payload.
  const size_t blockSize = GetParam().payload - 2;
  // Block length, high byte first: a payload of 3 gives 00 01, one of 290 gives 01 20, which is
  // 288.
  Bytes payload{static_cast<uint8_t>(blockSize >> 8), static_cast<uint8_t>(blockSize)};
  for (size_t i = 0; i < blockSize; ++i) payload.push_back(static_cast<uint8_t>(0xA0 + i));
  Bytes frame = Command(0x13579BDF, 1, 14, payload);
  ASSERT_EQ(frame[0], GetParam().lengthByte);
  EXPECT_EQ(Decode(sim.HandleFrame(frame), 0x13579BDF).status, 0);
  EXPECT_EQ(card->lastIn.size(), blockSize);
}

// 54 and 55 are the two sides of the limit: 64 bytes still fit a plain length byte of 63, 65 need
// the 0xFF marker.
INSTANTIATE_TEST_SUITE_P(Sizes, SimFrameSizes,
                         ::testing::Values(SizeCase{3, 12}, SizeCase{54, 63}, SizeCase{55, 0xFF},
                                           SizeCase{200, 0xFF}, SizeCase{290, 0xFF}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return "Payload" + std::to_string(info.param.payload);
                         });

TEST(SimCommands, DeviceSettingsAreAnswered) {
  ReaderSim sim;
  sim.SetDeviceSerial(0x44332211);
  sim.SetDeviceType(kUnknownDeviceType);
  // Serial and type both go out low byte first, and two zero bytes fill the answer up to eight.
  EXPECT_EQ(Exchange(sim, 31, {}).data,
            (Bytes{0x11, 0x22, 0x33, 0x44, kUnknownDeviceType & 0xFF, kUnknownDeviceType >> 8, 0, 0}));
  // 251 is the longest serial an answer can carry, because the length byte is the data size plus 4
  // and 255 is its maximum.
  for (size_t length : {0u, 12u, 40u, 251u}) {
    Bytes serial(length);
    for (size_t i = 0; i < length; ++i) serial[i] = static_cast<uint8_t>(i + 1);
    sim.SetMcuSerial(serial);
    simtest::Answer a = Exchange(sim, 56, {});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.dataLength, length);
    EXPECT_EQ(a.data, serial);
  }
}

TEST(SimCommands, RegistersAnswerIndexAndValue) {
  ReaderSim sim;
  // The payload is an operation, a register index and a value; operation 0 reads and 1 writes.
  // Register 0x37 reads 0 until the follow-up is switched on, and the value in a read command is
  // not stored.
  EXPECT_EQ(Exchange(sim, 213, {0, 0x37, 0}).data, (Bytes{0x37, 0x00}));
  sim.EnableRegisterFollowUp();
  EXPECT_EQ(Exchange(sim, 213, {0, 0x37, 0}).data, (Bytes{0x37, 0xB1}));
  EXPECT_EQ(Exchange(sim, 213, {1, 0x18, 0x94}).data, (Bytes{0x18, 0x94}));
  EXPECT_EQ(sim.Register(0x18), 0x94);
  EXPECT_EQ(Exchange(sim, 213, {0, 0x18, 0}).data, (Bytes{0x18, 0x94}));
}

TEST(SimCommands, CardTypeLetters) {
  ReaderSim sim;
  for (uint8_t letter : {'A', 'B', 'C', 'F'}) {
    EXPECT_EQ(Exchange(sim, 20, {letter}).status, 0);
    EXPECT_EQ(sim.CardTypeLetter(), letter);
  }
  EXPECT_EQ(Exchange(sim, 20, {'D'}).data, Bytes{kErrBadPayload});
  // Lower case is refused, so the host has to send capitals.
  EXPECT_EQ(Exchange(sim, 20, {'b'}).data, Bytes{kErrBadPayload});
}

TEST(SimCommands, WrongPayloadsAndUnknownCodesAreRefused) {
  ReaderSim sim;
  // With a card on the field, a refusal below cannot come from an empty field.
  sim.PlaceCard(MakeTypeACard());
  struct Case {
    uint8_t code;
    Bytes payload;
    uint8_t error;
  };
  // Mostly payloads one byte too long or too short. In {7, 5, 1, 2} the short form announces five
  // bytes and brings two; in {2, 1, 1} the register operation is neither read nor write.
  const Case cases[] = {
      {1, {}, kErrBadPayload},          {1, {0x26, 0}, kErrBadPayload},
      {2, {0}, kErrBadPayload},         {3, {1, 2, 3}, kErrBadPayload},
      {11, {1}, kErrBadPayload},        {14, {}, kErrBadPayload},
      {14, {7, 5, 1, 2}, kErrBadPayload}, {27, {}, kErrBadPayload},
      {28, {1}, kErrBadPayload},        {31, {0}, kErrBadPayload},
      {56, {0}, kErrBadPayload},        {213, {0, 1}, kErrBadPayload},
      {213, {2, 1, 1}, kErrBadPayload}, {99, {}, kErrUnknownCommand},
      {0, {}, kErrUnknownCommand},
  };
  for (const Case& c : cases) {
    simtest::Answer a = Exchange(sim, c.code, c.payload);
    EXPECT_EQ(a.status, kStatusFailure) << int(c.code);
    EXPECT_EQ(a.data, Bytes{c.error}) << int(c.code);
  }
}

TEST(SimCards, TypeAConversation) {
  ReaderSim sim;
  sim.PlaceCard(MakeTypeACard());
  EXPECT_EQ(Exchange(sim, 2, {}).data, Bytes{kErrNoCard});  // idle: no anticollision
  EXPECT_EQ(Exchange(sim, 1, {0x26}).data, (Bytes{0x04, 0x00}));
  EXPECT_EQ(Exchange(sim, 2, {}).data, (Bytes{0x11, 0x22, 0x33, 0x44}));
  // One wrong UID byte is answered as if no card were there. The card is not lost by it: the
  // correct select that follows still works without a new request.
  EXPECT_EQ(Exchange(sim, 3, {0x11, 0x22, 0x33, 0x45}).data, Bytes{kErrNoCard});
  EXPECT_EQ(Exchange(sim, 3, {0x11, 0x22, 0x33, 0x44}).data, Bytes{0x08});
  auto card = std::static_pointer_cast<TypeACard>(sim.CardOnField());
  EXPECT_EQ(card->state(), TypeACard::State::kActive);
}

TEST(SimCards, DoubleSizeUid) {
  ReaderSim sim;
  for (uint16_t atqa : {0x0042, 0x0044, 0x0344}) {
    // Anticollision returns this UID whole, in all eight bytes, while select takes only the first
    // four. The three ATQA values must not change that.
    const Bytes uid{1, 2, 3, 4, 5, 6, 7, 8};
    sim.PlaceCard(std::make_shared<TypeACard>(atqa, uid, 0x20));
    EXPECT_EQ(Exchange(sim, 1, {0x52}).data,
              (Bytes{static_cast<uint8_t>(atqa), static_cast<uint8_t>(atqa >> 8)}));
    EXPECT_EQ(Exchange(sim, 2, {}).data, uid);
    EXPECT_EQ(Exchange(sim, 3, {1, 2, 3, 4}).data, Bytes{0x20});
  }
}

TEST(SimCards, FamiliesAndEmptyField) {
  ReaderSim sim;
  for (uint8_t code : {1, 2, 27, 28}) {
    // Codes 1 and 27 take one byte, 2 and 28 none. Any other length would give kErrBadPayload and
    // hide the answer tested here.
    Bytes payload = code == 1 || code == 27 ? Bytes{0} : Bytes{};
    EXPECT_EQ(Exchange(sim, code, payload).data, Bytes{kErrNoCard}) << int(code);
  }
  EXPECT_EQ(Exchange(sim, 14, {5, 1, 0}).data, Bytes{kErrNoCard});
  sim.PlaceCard(MakeTypeBCard());
  // A card of the other family answers like an empty field.
  EXPECT_EQ(Exchange(sim, 1, {0x26}).data, Bytes{kErrNoCard});
  EXPECT_EQ(Exchange(sim, 28, {}).data, Bytes{kErrNoCard});  // select before request
  EXPECT_EQ(Exchange(sim, 27, {0}).data,
            (Bytes{0x50, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0x00, 0x81, 0x71}));
  EXPECT_EQ(Exchange(sim, 28, {}).data, Bytes{0x08});
  sim.PlaceCard(MakeTypeACard());
  EXPECT_EQ(Exchange(sim, 27, {0}).data, Bytes{kErrNoCard});
  sim.RemoveCard();
  EXPECT_EQ(sim.CardOnField(), nullptr);
}

TEST(SimCards, CommandFourteenForms) {
  struct Case {
    const char* what;
    Bytes payload;
    const char* form;
    int mode;
    Bytes in;
  };
  Bytes apdu64(64, 0x5A);
  // In the short form the first byte is the mode and the second the APDU's length.
  Bytes shortMax{9, 64};
  shortMax.insert(shortMax.end(), apdu64.begin(), apdu64.end());
  Bytes block256(256, 0x33);
  // In the long form the first two bytes are the length: 01 00 is 256.
  Bytes long256{1, 0};
  long256.insert(long256.end(), block256.begin(), block256.end());
  const Case cases[] = {
      {"short, mode 9", {9, 5, 0x00, 0x84, 0x00, 0x00, 0x08}, "short", 9,
       {0x00, 0x84, 0x00, 0x00, 0x08}},
      {"short, mode 7", {7, 1, 0xAA}, "short", 7, {0xAA}},
      {"short, 64 bytes", shortMax, "short", 9, apdu64},
      {"long, two bytes", {0, 2, 0xE0, 0x80}, "long", -1, {0xE0, 0x80}},
      {"long, 256 bytes", long256, "long", -1, block256},
  };
  for (const Case& c : cases) {
    // A new simulator and card for each case; otherwise the long cases would find the mode of an
    // earlier short one instead of -1.
    ReaderSim sim;
    auto card = std::make_shared<RecordingCard>();
    sim.PlaceCard(card);
    simtest::Answer a = Exchange(sim, 14, c.payload);
    EXPECT_EQ(a.status, 0) << c.what;
    EXPECT_EQ(card->form, c.form) << c.what;
    EXPECT_EQ(card->lastMode, c.mode) << c.what;
    EXPECT_EQ(card->lastIn, c.in) << c.what;
  }
}

TEST(SimCards, CardAnswersUpTo251Bytes) {
  ReaderSim sim;
  auto card = std::make_shared<RecordingCard>();
  sim.PlaceCard(card);
  card->reply = Bytes(251, 0xEE);
  simtest::Answer a = Exchange(sim, 14, {5, 1, 0});
  // 251 data bytes plus 4 fill the length byte exactly, so one more can no longer be announced and
  // is refused.
  EXPECT_EQ(a.length, 255);
  EXPECT_EQ(a.data, card->reply);
  card->reply.push_back(0xEE);
  EXPECT_EQ(Exchange(sim, 14, {5, 1, 0}).data, Bytes{kErrAnswerTooLong});
  // The reply is still 252 bytes long, yet the error is kErrNoCard: a card that does not answer is
  // reported before the size of its reply counts.
  card->answers = false;
  EXPECT_EQ(Exchange(sim, 14, {5, 1, 0}).data, Bytes{kErrNoCard});
}

TEST(SimCards, FactoryKnowsTheBuiltInKinds) {
  for (const char* name : {"a", "a8", "b"}) {
    EXPECT_TRUE(IsCardKind(name));
    EXPECT_NE(MakeCard(name), nullptr);
  }
  EXPECT_EQ(MakeCard("none"), nullptr);
  EXPECT_EQ(MakeCard("no such card"), nullptr);
  // The kind is not taken back afterwards, so its name must not be one that another test expects
  // to be unknown.
  RegisterCardKind("test-kind", "a card made by this test", [] { return MakeTypeBCard(); });
  ASSERT_NE(MakeCard("test-kind"), nullptr);
  EXPECT_EQ(MakeCard("test-kind")->Family(), CardFamily::kTypeB);
}

}  // namespace
}  // namespace krdx::sim

namespace krdx::sim {
namespace {

TEST(SimLog, StaysWithinItsLimit) {
  ReaderSim sim;
  sim.SetLogLimit(3);
  for (uint8_t seq = 0; seq < 10; ++seq) sim.HandleFrame(simtest::Command(1, seq, 31, {}));
  std::vector<CommandRecord> log = sim.Log();
  // Of ten commands the last three stay, sequences 7, 8 and 9. CommandCount goes on counting those
  // that were dropped.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.front().sequence, 7);
  EXPECT_EQ(sim.LastCommand()->sequence, 9);
  EXPECT_EQ(sim.CommandCount(), 10u);
  // A limit of 0 also discards what was already logged, so there is no last command, while the
  // count is kept and rises to 11.
  sim.SetLogLimit(0);
  EXPECT_FALSE(sim.LastCommand());
  sim.HandleFrame(simtest::Command(1, 0, 31, {}));
  EXPECT_TRUE(sim.Log().empty());
  EXPECT_EQ(sim.CommandCount(), 11u);
}

}  // namespace
}  // namespace krdx::sim

namespace krdx::sim {
namespace {

// Two cards at once: Type A commands reach the Type A card, Type B ones the Type B card,
// and command 14 the card activated last.
TEST(SimField, SeveralCardsAnswerEachForItsOwnFamily) {
  ReaderSim sim;
  // The Type B card comes first in the list, so a Type A request has to be matched by family and
  // not by position.
  sim.PlaceCard(std::make_shared<FieldOfCards>(
      std::vector<std::shared_ptr<Card>>{MakeCard("b"), MakeCard("a")}));

  EXPECT_EQ(0, Exchange(sim, kCmdRequest, {0x26}).status);
  EXPECT_EQ(0, Exchange(sim, kCmdRequestB, {0x00}).status);
  EXPECT_EQ(0, Exchange(sim, kCmdSelectB, {}).status);
  // The Type B card has just been selected, and the Type A card must still answer its own request
  // and anticollision.
  EXPECT_EQ(0, Exchange(sim, kCmdRequest, {0x52}).status);
  EXPECT_EQ(0, Exchange(sim, kCmdAnticoll, {}).status);
}

TEST(SimField, RawTransferGoesToTheCardActivatedLast) {
  // RecordingCard answers transfers only. Each of the two local classes adds its family's request,
  // which is what lets a card be activated last.
  class TypeBRecording : public RecordingCard {
   public:
    CardFamily Family() const override { return CardFamily::kTypeB; }
    bool RequestB(uint8_t, Bytes& atqb) override {
      atqb = {0x50, 0x01};
      return true;
    }
  };
  auto recordingB = std::make_shared<TypeBRecording>();
  class TypeARecording : public RecordingCard {
   public:
    bool RequestA(uint8_t, Bytes& atqa) override {
      atqa = {0x04, 0x00};
      return true;
    }
  };
  auto recordingA = std::make_shared<TypeARecording>();
  ReaderSim sim;
  sim.PlaceCard(std::make_shared<FieldOfCards>(
      std::vector<std::shared_ptr<Card>>{recordingA, recordingB}));

  // Mode 7, length 5, then the five APDU bytes.
  const Bytes shortForm{0x07, 0x05, 0x00, 0x36, 0x00, 0x00, 0x08};
  ASSERT_EQ(0, Exchange(sim, kCmdRequestB, {0x00}).status);
  EXPECT_EQ(0, Exchange(sim, kCmdCardTransfer, shortForm).status);
  EXPECT_EQ("short", recordingB->form);
  // The Type A card is first in the list and must have seen nothing.
  EXPECT_EQ("", recordingA->form);

  ASSERT_EQ(0, Exchange(sim, kCmdRequest, {0x26}).status);
  EXPECT_EQ(0, Exchange(sim, kCmdCardTransfer, shortForm).status);
  // The new request moves the transfer to the other card. Its form was still empty before, so
  // "short" can only come from this exchange.
  EXPECT_EQ("short", recordingA->form);
}

}  // namespace
}  // namespace krdx::sim
