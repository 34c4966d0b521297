// Card command 14 (KRDXSendCpuCommand) in its short and long forms, end to end.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/card/SimReader.h"

namespace krdx::testing {
namespace {

// A Type A card that records what command 14 gave it and answers with a set reply.
class RecordingCard : public sim::TypeACard {
 public:
  // ATQA 0x0004, a four-byte UID and SAK 0x20.
  RecordingCard() : TypeACard(0x0004, {0x11, 0x22, 0x33, 0x44}, 0x20) {}
  bool TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) override {
    lastMode = mode;
    lastShort = apdu;
    // The reply is copied when the command arrives, so a test can change it between two commands
    // on the same card.
    out = reply;
    return true;
  }
  bool TransferBlock(const Bytes& block, Bytes& out) override {
    lastBlock = block;
    out = reply;
    return true;
  }
  // -1 lies outside the range of a mode byte, so a card that was never asked differs from one
  // asked with mode 0.
  int lastMode = -1;
  Bytes lastShort, lastBlock;
  Bytes reply{0x90, 0x00};
};

Bytes Counting(size_t n, uint8_t from = 0) {
  Bytes b(n);
  // The cast wraps at 256: counting from 0x40, byte 192 is 0x00 again.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

class CardTransferTest : public BothRoutes {
 protected:
  void SetUp() override {
    // The base must run first, since sim() goes through the reader it creates. The card is shared
    // with the simulator, which lets a test read what the card recorded.
    BothRoutes::SetUp();
    card = std::make_shared<RecordingCard>();
    sim().PlaceCard(card);
  }
  std::shared_ptr<RecordingCard> card;
};

TEST_P(CardTransferTest, ShortFormSendsModeLengthAndData) {
  CardParamBlock block = ZeroBlock();
  const Bytes apdu{0x00, 0x84, 0x00, 0x00, 0x08};
  std::memcpy(block.data, apdu.data(), apdu.size());
  block.dataLength = 5;
  std::memset(block.longCommand, 0x77, sizeof block.longCommand);  // ignored: data wins
  block.longCommandLength = 10;
  card->reply = Counting(10, 0xA0);

  // Just the low byte of the mode is sent: 0x109 arrives as 0x09, followed by the length 5 and the
  // five data bytes.
  ASSERT_EQ(1, KRDXSendCpuCommand(handle, 0x109, &block));
  EXPECT_EQ((Bytes{0x09, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08}), reader().LastPayload());
  EXPECT_EQ(9, card->lastMode);
  EXPECT_EQ(apdu, card->lastShort);
  EXPECT_EQ(10u, block.responseLength);
  EXPECT_EQ(card->reply, BytesOf(block.response, 10));
  // The answer is delivered twice, in response and in data, each with its own length. The command
  // in data is overwritten.
  EXPECT_EQ(10, block.dataLength);
  EXPECT_EQ(card->reply, BytesOf(block.data, 10));
  EXPECT_EQ(0, KRDXGetErrorCode(handle));
}

TEST_P(CardTransferTest, AnswerLengthsFillResponseAndFirst64OfData) {
  for (size_t n : {0u, 1u, 64u, 65u, 100u, 251u}) {
    SCOPED_TRACE(n);
    card->reply = Counting(n, 0x10);
    CardParamBlock block = MarkedBlock();
    // The marker would make dataLength negative, which is refused before sending, so it is set
    // here. longCommandLength keeps its marker and is ignored because data is present.
    block.dataLength = 1;
    block.data[0] = 0xB0;
    ASSERT_EQ(1, KRDXSendCpuCommand(handle, 0, &block));
    EXPECT_EQ(n, block.responseLength);
    // dataLength gives the full answer length even when data holds less: for 100 bytes it says 100
    // while data has the first 64. Such a record cannot be sent again until dataLength is set
    // anew, because values over 64 are refused.
    EXPECT_EQ(static_cast<int32_t>(n), block.dataLength);
    EXPECT_EQ(card->reply, BytesOf(block.response, n));
    const size_t inData = n < 64 ? n : 64;
    EXPECT_EQ(Bytes(card->reply.begin(), card->reply.begin() + static_cast<long>(inData)),
              BytesOf(block.data, inData));
    EXPECT_EQ(Bytes(256 - n, 0xCC), BytesOf(block.response + n, 256 - n));
    EXPECT_EQ(Bytes(68, 0xCC), BytesOf(block.reserved, 68));
  }
}

struct LongForm {
  uint32_t length;
  bool overPipe;  // the whole frame fits the host pipe's 256 bytes
};

class LongFormTest : public CardTransferTest {};

TEST_P(LongFormTest, LongFormSendsLengthThenLongCommandThenContinuation) {
  // 256 fills longCommand exactly; 257 and 258 put one and two bytes into continuation.
  for (const LongForm c : {LongForm{1, true}, LongForm{100, true}, LongForm{244, true},
                           LongForm{256, false}, LongForm{257, false}, LongForm{258, false}}) {
    SCOPED_TRACE(c.length);
    sim().ClearLog();
    // A zero dataLength is what selects the long form.
    CardParamBlock block = ZeroBlock();
    const Bytes command = Counting(c.length, 0x40);
    const uint32_t inField = c.length < 256 ? c.length : 256;
    std::memcpy(block.longCommand, command.data(), inField);
    // For lengths up to 256 the count is 0 and nothing is copied.
    std::memcpy(block.continuation, command.data() + inField, c.length - inField);
    block.longCommandLength = c.length;
    card->reply = {0x0A, 0x00, 0x90, 0x00};

    const int32_t result = KRDXSendCpuCommand(handle, 0x33, &block);
    if (GetParam() == Route::kPipe && !c.overPipe) {
      // The pipe carries the first 256 bytes of a longer frame; the reader refuses it.
      EXPECT_EQ(0, result);
      EXPECT_EQ(sim::kErrBadFrame, KRDXGetErrorCode(handle));
      EXPECT_EQ(0u, block.responseLength);
      continue;
    }
    ASSERT_EQ(1, result);
    // The length goes high byte first: 258 is sent as 01 02.
    Bytes expected{static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length)};
    expected.insert(expected.end(), command.begin(), command.end());
    EXPECT_EQ(expected, reader().LastPayload()) << "the caller's mode is not sent";
    EXPECT_EQ(command, card->lastBlock);
    EXPECT_EQ(4u, block.responseLength);
    EXPECT_EQ(card->reply, BytesOf(block.response, 4));
    EXPECT_EQ(4, block.dataLength);
  }
}

TEST_P(CardTransferTest, RefusedRecordsSendNothing) {
  struct Refused {
    const char* name;
    int32_t dataLength;
    uint32_t longCommandLength;
  };
  // The last two cases carry a usable long length of 5, which shows that a bad dataLength is
  // refused and does not fall back to the long form.
  for (const Refused c : {Refused{"NoCommand", 0, 0}, Refused{"LongOver258", 0, 300},
                          Refused{"LongJustOver", 0, 259}, Refused{"DataOver64", 65, 5},
                          Refused{"NegativeData", -1, 5}}) {
    SCOPED_TRACE(c.name);
    sim().ClearLog();
    CardParamBlock block = ZeroBlock();
    block.dataLength = c.dataLength;
    block.longCommandLength = c.longCommandLength;
    const CardParamBlock before = block;
    EXPECT_EQ(0, KRDXSendCpuCommand(handle, 0, &block));
    EXPECT_TRUE(reader().Codes().empty());
    EXPECT_EQ(0, std::memcmp(&before, &block, sizeof block));
    // A refused record starts no exchange, so the code is still the 0 from opening.
    EXPECT_EQ(0, KRDXGetErrorCode(handle));
  }
  EXPECT_EQ(0, KRDXSendCpuCommand(handle, 0, nullptr));
}

TEST_P(CardTransferTest, SilentCardFailsAndLeavesTheRecord) {
  sim().RemoveCard();
  CardParamBlock block = MarkedBlock();
  // A valid length is needed here: with the negative marker the record would be refused unsent and
  // the reader would never report the missing card.
  block.dataLength = 2;
  const CardParamBlock before = block;
  EXPECT_EQ(0, KRDXSendCpuCommand(handle, 0, &block));
  EXPECT_EQ(sim::kErrNoCard, KRDXGetErrorCode(handle));
  EXPECT_EQ(0, std::memcmp(&before, &block, sizeof block));
}

INSTANTIATE_TEST_SUITE_P(Routes, CardTransferTest, KRDX_ROUTES, RouteName);
// Derived suites do not inherit instantiations, so LongFormTest needs its own line to run.
INSTANTIATE_TEST_SUITE_P(Routes, LongFormTest, KRDX_ROUTES, RouteName);

}  // namespace
}  // namespace krdx::testing
