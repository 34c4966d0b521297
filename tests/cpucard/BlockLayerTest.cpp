// The block layer against a scripted card at g_cardTransfer: the exact blocks and
// capacities the host hands over, what it makes of the card's answers, and how it
// ends exchanges it cannot follow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card/BlockExchange.h"
#include "card/CpuCard.h"
#include "tests/cpucard/ScriptedCard.h"

namespace krdx::test {
namespace {

// Runs resets, COS commands and the lower exchange calls against a card that answers from a list.
// A test loads card_.answers, sets g_nextPcb to the block number and CID bit the host should use
// next, makes the call, and then compares card_.sent, the record and the globals. g_nextPcb and
// g_cid live outside the record and carry over from one exchange to the next, so a command needs a
// reset or an explicit g_nextPcb before it; the fixture only zeroes both. A return of 1 is success
// and 0 is failure, and a failed exchange is also judged by what it left unchanged.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The cap at 256 keeps a wildly wrong responseLength from turning a failed comparison into a long
// read past the response.
Bytes Response(const CardParamBlock& block) {
  return Bytes(block.response, block.response + std::min<uint32_t>(block.responseLength, 256));
}

// With both dataLength and longCommandLength at zero the record holds no command, and
// SendCosCommand refuses it until one of them is set.
CardParamBlock ZeroBlock() {
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  return block;
}

// The copy has no bounds check, so the APDU must fit longCommand; 256 bytes is the most a command
// may have. dataLength stays 0, which leaves longCommand as the only source.
CardParamBlock LongCommandBlock(const Bytes& apdu) {
  CardParamBlock block = ZeroBlock();
  std::memcpy(block.longCommand, apdu.data(), apdu.size());
  block.longCommandLength = static_cast<uint32_t>(apdu.size());
  return block;
}

// RATS: the start byte 0xE0, then a parameter byte whose upper nibble 8 announces 256-byte frames
// and whose lower nibble assigns CID 0.
const Bytes kRats = {0xE0, 0x80};
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};

// ---- Reset (RATS and the ATS) ----

struct AtsCase {
  std::string name;
  Bytes ats;
  // PCB of the first I-block after the reset: 0x02 is block number 0 without a CID byte, and the
  // 0x08 bit added to it gives 0x0A, with one.
  uint8_t nextPcb;
};

class ResetTest : public BlockLayerTest, public ::testing::WithParamInterface<AtsCase> {};

TEST_P(ResetTest, SendsRatsAndTakesCidSupportFromTc) {
  const AtsCase& c = GetParam();
  card_.answers = {c.ats};
  // Any nonzero value will do: the check for 0 below then proves that the reset wrote g_cid.
  g_cid = 0x55;
  CardParamBlock block = ZeroBlock();
  ASSERT_EQ(ResetCpuCard(&block), 1);
  EXPECT_EQ(card_.sent, (std::vector<Sent>{{kRats, 255}}));
  EXPECT_EQ(g_nextPcb, c.nextPcb);
  EXPECT_EQ(g_cid, 0);
  EXPECT_EQ(Response(block), c.ats);
  EXPECT_EQ(block.dataLength, static_cast<int32_t>(c.ats.size()));
  EXPECT_EQ(0, std::memcmp(block.data, c.ats.data(), c.ats.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Ats, ResetTest,
    ::testing::Values(
        // T0's presence bits as ISO/IEC 14443-4 has them: 0x10 TA, 0x20 TB, 0x40 TC,
        // the bytes following T0 in that order.
        AtsCase{"TaTbTcWithCid", {0x05, 0x78, 0x80, 0x70, 0x02}, 0x0A},
        AtsCase{"TaTbTcWithoutCid", {0x05, 0x78, 0x80, 0x70, 0x00}, 0x02},
        // T0 0x42: TC alone, 0x80, without the CID bit.
        AtsCase{"TcOnlyWithoutCid", {0x03, 0x42, 0x80}, 0x02},
        AtsCase{"TcOnlyWithCid", {0x03, 0x40, 0x02}, 0x0A},
        AtsCase{"TcWithNadOnly", {0x03, 0x40, 0x01}, 0x02},
        // TA alone, often 0x77 (bit 0x02 set, which is no CID bit there).
        AtsCase{"TaOnly", {0x03, 0x10, 0x77}, 0x02},
        AtsCase{"TaOnlyHistoricalByte", {0x04, 0x10, 0x77, 0x02}, 0x02},
        AtsCase{"TaTb", {0x04, 0x30, 0x77, 0x02}, 0x02},
        AtsCase{"TaTbHistoricalBytes", {0x06, 0x38, 0x77, 0x02, 0x02, 0x02}, 0x02},
        AtsCase{"TbTcWithCid", {0x04, 0x60, 0x81, 0x02}, 0x0A},
        AtsCase{"TaTcWithCid", {0x04, 0x50, 0x77, 0x02}, 0x0A},
        // 0x02 here is a historical byte, not TC.
        AtsCase{"NoTcHistoricalByte", {0x05, 0x30, 0x80, 0x70, 0x02}, 0x02},
        AtsCase{"TlOnly", {0x01}, 0x02},
        // T0 announces TA, TB and TC but the card sent none of them, or not TC: nothing
        // is read beyond what arrived.
        AtsCase{"InterfaceBytesMissing", {0x02, 0x78}, 0x02},
        AtsCase{"TcMissing", {0x04, 0x78, 0x77, 0x02}, 0x02},
        // TL counts itself: a byte past it is no part of the ATS.
        AtsCase{"TcPastTl", {0x04, 0x78, 0x77, 0x00, 0x02}, 0x02},
        AtsCase{"TlZero", {0x00, 0x40, 0x02}, 0x02}),
    [](const auto& info) { return info.param.name; });

// data receives only the first 64 bytes, yet dataLength still reports all 100. After such a reset
// dataLength is no bound for reading data, and the record cannot be reused for a command until
// dataLength is lowered, because SendCosCommand refuses anything above 64 there.
TEST_F(BlockLayerTest, LongAtsFillsResponseAndFirst64BytesOfData) {
  Bytes ats(100);
  for (size_t i = 0; i < ats.size(); ++i) ats[i] = static_cast<uint8_t>(i + 1);
  ats[0] = 100;
  card_.answers = {ats};
  CardParamBlock block = ZeroBlock();
  ASSERT_EQ(ResetCpuCard(&block), 1);
  EXPECT_EQ(block.dataLength, 100);
  EXPECT_EQ(block.responseLength, 100u);
  EXPECT_EQ(Response(block), ats);
  EXPECT_EQ(0, std::memcmp(block.data, ats.data(), 64));
}

TEST_F(BlockLayerTest, FailedResetLeavesRecordAsItWas) {
  for (const std::optional<Bytes>& answer : {std::optional<Bytes>{}, std::optional<Bytes>{Bytes{}}}) {
    card_.answers = {answer};
    card_.sent.clear();
    CardParamBlock block;
    // A nonzero pattern over the whole record makes a stray write show up in the memcmp, even one
    // that stores zero.
    std::memset(&block, 0xA5, sizeof block);
    const CardParamBlock before = block;
    g_nextPcb = 0x0B;
    EXPECT_EQ(ResetCpuCard(&block), 0);
    EXPECT_EQ(0, std::memcmp(&block, &before, sizeof block));
    EXPECT_EQ(card_.sent.size(), 1u);
    EXPECT_EQ(g_nextPcb, 0x02);  // a RATS always restarts the numbering
  }
}

// The length goes in as the capacity of the buffer and comes out as the length of the answer, so a
// failure has to bring it down from 255 to 0. The block number and CID are restarted even though
// nothing could be sent.
TEST_F(BlockLayerTest, RatsWithoutTransferFunctionFailsWithLengthZero) {
  g_cardTransfer = nullptr;
  uint8_t ats[256];
  uint32_t length = 255;
  g_nextPcb = 0x0B;
  g_cid = 3;
  EXPECT_EQ(SendRats(&length, ats), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(g_nextPcb, 0x02);
  EXPECT_EQ(g_cid, 0);
}

TEST_F(BlockLayerTest, ResetOfNullRecordSendsNothing) {
  EXPECT_EQ(ResetCpuCard(nullptr), 0);
  EXPECT_TRUE(card_.sent.empty());
}

// ---- COS command conversations ----

struct Conversation {
  std::string name;
  uint8_t nextPcb;  // before the command
  // One entry is used up per transfer, in order, whether the host sent a command, a waiting time
  // reply or an R(ACK).
  std::vector<std::optional<Bytes>> answers;
  std::vector<Sent> expectedSent;
  // Payload of all I-blocks joined, normally without their PCB and CID bytes.
  Bytes expectedResponse;
  // Taken from the last I-block received, with its number inverted and the chaining bit dropped:
  // 0x02 gives 0x03, and 0x0B gives 0x0A. Waiting time blocks do not count.
  uint8_t expectedNextPcb;
};

class CosConversationTest : public BlockLayerTest,
                            public ::testing::WithParamInterface<Conversation> {};

TEST_P(CosConversationTest, ExchangesExactlyTheseBlocks) {
  const Conversation& c = GetParam();
  card_.answers = c.answers;
  g_nextPcb = c.nextPcb;
  CardParamBlock block = LongCommandBlock(kSelect);
  ASSERT_EQ(SendCosCommand(&block), 1);
  EXPECT_EQ(card_.sent, c.expectedSent);
  EXPECT_EQ(Response(block), c.expectedResponse);
  EXPECT_EQ(g_nextPcb, c.expectedNextPcb);
}

// The two forms of the same command as block number 0: PCB alone, or PCB with the CID bit followed
// by CID 0.
const Bytes kIBlock02 = Concat({{0x02}, kSelect});
const Bytes kIBlock0A = Concat({{0x0A, 0x00}, kSelect});

// ChainedAnswer, traced: 0x12 is block 0 with the 0x10 chaining bit, so the host keeps AA BB and
// acknowledges with 0xA3, an R(ACK) carrying number 1. Block 0x03 has no chaining bit and ends the
// answer, giving AA BB CC 90 00 and next PCB 0x02. A waiting time request such as F2 01 is sent
// back with the same multiplier, neither adds payload nor moves the block number, and may come
// before the first block or inside a chain.
INSTANTIATE_TEST_SUITE_P(
    Blocks, CosConversationTest,
    ::testing::Values(
        Conversation{"StatusOnly", 0x02, {Bytes{0x02, 0x90, 0x00}}, {{kIBlock02, 255}},
                     {0x90, 0x00}, 0x03},
        Conversation{"StatusOnlyWithCid", 0x0A, {Bytes{0x0A, 0x00, 0x90, 0x00}},
                     {{kIBlock0A, 255}}, {0x90, 0x00}, 0x0B},
        Conversation{"DataAndStatusBlockOne", 0x03, {Bytes{0x03, 0x11, 0x22, 0x90, 0x00}},
                     {{Concat({{0x03}, kSelect}), 255}}, {0x11, 0x22, 0x90, 0x00}, 0x02},
        Conversation{"WaitingTime",
                     0x02,
                     {Bytes{0xF2, 0x01}, Bytes{0x02, 0x90, 0x00}},
                     {{kIBlock02, 255}, {{0xF2, 0x01}, 255}},
                     {0x90, 0x00},
                     0x03},
        Conversation{"WaitingTimeWithCid",
                     0x0A,
                     {Bytes{0xFA, 0x00, 0x05}, Bytes{0x0A, 0x00, 0x90, 0x00}},
                     {{kIBlock0A, 255}, {{0xFA, 0x00, 0x05}, 255}},
                     {0x90, 0x00},
                     0x0B},
        Conversation{"WaitingTimeTwiceNewMultiplier",
                     0x02,
                     {Bytes{0xF2, 0x01}, Bytes{0xF2, 0x07}, Bytes{0x02, 0x90, 0x00}},
                     {{kIBlock02, 255}, {{0xF2, 0x01}, 255}, {{0xF2, 0x07}, 255}},
                     {0x90, 0x00},
                     0x03},
        Conversation{"ChainedAnswer",
                     0x02,
                     {Bytes{0x12, 0xAA, 0xBB}, Bytes{0x03, 0xCC, 0x90, 0x00}},
                     {{kIBlock02, 255}, {{0xA3}, 255}},
                     {0xAA, 0xBB, 0xCC, 0x90, 0x00},
                     0x02},
        Conversation{"ChainedAnswerWithCid",
                     0x0A,
                     {Bytes{0x1A, 0x00, 0xAA}, Bytes{0x0B, 0x00, 0xBB, 0x90, 0x00}},
                     {{kIBlock0A, 255}, {{0xAB, 0x00}, 255}},
                     {0xAA, 0xBB, 0x90, 0x00},
                     0x0A},
        Conversation{"ChainedAnswerThreeBlocks",
                     0x02,
                     {Bytes{0x12, 0x01}, Bytes{0x13, 0x02}, Bytes{0x02, 0x03, 0x90, 0x00}},
                     {{kIBlock02, 255}, {{0xA3}, 255}, {{0xA2}, 255}},
                     {0x01, 0x02, 0x03, 0x90, 0x00},
                     0x03},
        Conversation{"WaitingTimeInPlaceOfChainedBlock",
                     0x02,
                     {Bytes{0x12, 0xAA}, Bytes{0xF2, 0x03}, Bytes{0x03, 0x90, 0x00}},
                     {{kIBlock02, 255}, {{0xA3}, 255}, {{0xF2, 0x03}, 255}},
                     {0xAA, 0x90, 0x00},
                     0x02},
        // Two bytes or fewer stay as they came, PCB included.
        Conversation{"TwoByteAnswerKeepsPcb", 0x0A, {Bytes{0x0A, 0x00}}, {{kIBlock0A, 255}},
                     {0x0A, 0x00}, 0x0B}),
    [](const auto& info) { return info.param.name; });

// Each command has a record of its own, so the number can only have come from g_nextPcb. Reset
// sets 0x02, the first answer moves it to 0x03, and the second command goes out with that.
TEST_F(BlockLayerTest, BlockNumberTogglesAfterResetWithoutCid) {
  card_.answers = {Bytes{0x03, 0x42, 0x80}, Bytes{0x02, 0x90, 0x00}, Bytes{0x03, 0x90, 0x00}};
  CardParamBlock block = ZeroBlock();
  ASSERT_EQ(ResetCpuCard(&block), 1);
  CardParamBlock first = LongCommandBlock(kSelect);
  ASSERT_EQ(SendCosCommand(&first), 1);
  CardParamBlock second = LongCommandBlock(kSelect);
  ASSERT_EQ(SendCosCommand(&second), 1);
  EXPECT_EQ(card_.sent, (std::vector<Sent>{{kRats, 255}, {kIBlock02, 255},
                                           {Concat({{0x03}, kSelect}), 255}}));
  EXPECT_EQ(Response(second), (Bytes{0x90, 0x00}));
}

// The first command is answered by one waiting time request and a chain of two I-blocks, 0x1A and
// 0x0B. The number is thus inverted twice, and the second command starts with 0x0A again, just as
// the first did.
TEST_F(BlockLayerTest, EveryBlockCarriesCidZeroAfterCidAts) {
  card_.answers = {Bytes{0x05, 0x78, 0x80, 0x70, 0x02}, Bytes{0xFA, 0x00, 0x02},
                   Bytes{0x1A, 0x00, 0x61}, Bytes{0x0B, 0x00, 0x62, 0x90, 0x00},
                   Bytes{0x0A, 0x00, 0x90, 0x00}};
  CardParamBlock block = ZeroBlock();
  ASSERT_EQ(ResetCpuCard(&block), 1);
  CardParamBlock first = LongCommandBlock(kSelect);
  ASSERT_EQ(SendCosCommand(&first), 1);
  EXPECT_EQ(Response(first), (Bytes{0x61, 0x62, 0x90, 0x00}));
  CardParamBlock second = LongCommandBlock(kSelect);
  ASSERT_EQ(SendCosCommand(&second), 1);
  EXPECT_EQ(card_.sent, (std::vector<Sent>{{kRats, 255},
                                           {kIBlock0A, 255},
                                           {{0xFA, 0x00, 0x02}, 255},
                                           {{0xAB, 0x00}, 255},
                                           {kIBlock0A, 255}}));
}

TEST_F(BlockLayerTest, CommandFromDataIsCopiedToLongCommand) {
  const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
  card_.answers = {Bytes{0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}};
  g_nextPcb = 0x02;
  CardParamBlock block = ZeroBlock();
  // The filler shows where the copy ends: five bytes are replaced and index 5 must still hold
  // 0xEE.
  std::memset(block.longCommand, 0xEE, sizeof block.longCommand);
  std::memcpy(block.data, challenge.data(), challenge.size());
  block.dataLength = 5;
  ASSERT_EQ(SendCosCommand(&block), 1);
  EXPECT_EQ(block.longCommandLength, 5u);
  EXPECT_EQ(Bytes(block.longCommand, block.longCommand + 5), challenge);
  EXPECT_EQ(block.longCommand[5], 0xEE);
  EXPECT_EQ(card_.sent, (std::vector<Sent>{{Concat({{0x02}, challenge}), 255}}));
  EXPECT_EQ(Response(block), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}));
}

TEST_F(BlockLayerTest, LongCommandWinsOverData) {
  card_.answers = {Bytes{0x02, 0x90, 0x00}};
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock({0x00, 0xB0, 0x00});
  block.data[0] = 0x77;
  block.dataLength = -1;  // not looked at when longCommand is given
  ASSERT_EQ(SendCosCommand(&block), 1);
  EXPECT_EQ(card_.sent, (std::vector<Sent>{{{0x02, 0x00, 0xB0, 0x00}, 255}}));
}

// 256 bytes of APDU plus PCB and CID make 258, more than an 8-bit length can hold. The descending
// pattern has no repeated byte, so a shifted or shortened copy would be noticed.
TEST_F(BlockLayerTest, FullSizeApduWithCidIsOne258ByteBlock) {
  Bytes apdu(256);
  for (size_t i = 0; i < apdu.size(); ++i) apdu[i] = static_cast<uint8_t>(0xFF - i);
  card_.answers = {Bytes{0x0A, 0x00, 0x90, 0x00}};
  g_nextPcb = 0x0A;
  CardParamBlock block = LongCommandBlock(apdu);
  ASSERT_EQ(SendCosCommand(&block), 1);
  // Fatal on purpose, since the lines below index the first entry.
  ASSERT_EQ(card_.sent.size(), 1u);
  EXPECT_EQ(card_.sent[0].block, Concat({{0x0A, 0x00}, apdu}));
  EXPECT_EQ(card_.sent[0].block.size(), 258u);
}

// 300 is 0x12C and its low byte 0x2C is 44: the command is sent with the full capacity, while the
// waiting time reply and the R(ACK) get 44. Callers that pass at most 255 see the same capacity
// for every block.
TEST_F(BlockLayerTest, LaterBlocksGetLowByteOfCallersCapacity) {
  card_.answers = {Bytes{0xF2, 0x01}, Bytes{0x12, 0xAA}, Bytes{0x03, 0x90, 0x00}};
  g_nextPcb = 0x02;
  uint8_t answer[300] = {};
  uint32_t length = 300;
  ASSERT_EQ(ExchangeApdu(static_cast<uint32_t>(kSelect.size()), kSelect.data(), &length, answer),
            1);
  EXPECT_EQ(card_.sent, (std::vector<Sent>{{kIBlock02, 300}, {{0xF2, 0x01}, 44}, {{0xA3}, 44}}));
  EXPECT_EQ(length, 4u);
  // At this level the PCB of the first I-block stays in front of the answer and counts towards the
  // length, while later blocks add payload only: 0x12, then AA, then 90 00.
  EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x12, 0xAA, 0x90, 0x00}));
}

// ---- Refusals before anything is sent ----

struct Refusal {
  std::string name;
  int32_t dataLength;
  uint32_t longCommandLength;
};

class CosRefusalTest : public BlockLayerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CosRefusalTest, SendsNothingAndLeavesRecord) {
  const Refusal& r = GetParam();
  // A good answer is waiting, so a host that wrongly sent the command would succeed and fail the
  // checks below.
  card_.answers = {Bytes{0x02, 0x90, 0x00}};
  g_nextPcb = 0x02;
  CardParamBlock block;
  std::memset(&block, 0x5A, sizeof block);
  block.dataLength = r.dataLength;
  block.longCommandLength = r.longCommandLength;
  const CardParamBlock before = block;
  EXPECT_EQ(SendCosCommand(&block), 0);
  EXPECT_TRUE(card_.sent.empty());
  EXPECT_EQ(0, std::memcmp(&block, &before, sizeof block));
  EXPECT_EQ(g_nextPcb, 0x02);
}

// The limits are 64 bytes for data and 256 for longCommand, and each row goes just past one or
// gives no command. A dataLength of 65 is refused even beside a usable longCommand. A dataLength
// of -1 is refused here because data would have to supply the command; LongCommandWinsOverData
// shows it passing when longCommand does.
INSTANTIATE_TEST_SUITE_P(Limits, CosRefusalTest,
                         ::testing::Values(Refusal{"DataTooLong", 65, 0},
                                           Refusal{"DataTooLongBesideLongCommand", 65, 5},
                                           Refusal{"LongCommandTooLong", 0, 257},
                                           Refusal{"NegativeDataLength", -1, 0},
                                           Refusal{"NoCommand", 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BlockLayerTest, NullRecordSendsNothing) {
  EXPECT_EQ(SendCosCommand(nullptr), 0);
  EXPECT_TRUE(card_.sent.empty());
}

// ---- Answers the exchange cannot follow ----

struct BadAnswer {
  std::string name;
  std::vector<std::optional<Bytes>> answers;
  // Counts the command block as well, so it tells how far the exchange got: 1 means the first
  // answer ended it, 2 that the answer to the host's follow-up block did.
  size_t blocksSent;
};

class BadAnswerTest : public BlockLayerTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(BadAnswerTest, EndsExchangeWithFailureAndLeavesLengths) {
  const BadAnswer& c = GetParam();
  card_.answers = c.answers;
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  // An arbitrary marker. A failed command leaves the old responseLength in place, so a caller must
  // look at the return value before using the length.
  block.responseLength = 77;
  EXPECT_EQ(SendCosCommand(&block), 0);
  EXPECT_EQ(card_.sent.size(), c.blocksSent);
  EXPECT_EQ(block.responseLength, 77u);
  EXPECT_EQ(block.longCommandLength, kSelect.size());
  EXPECT_EQ(Bytes(block.longCommand, block.longCommand + kSelect.size()), kSelect);
}

// Rows with one block sent fail on the first answer: no transfer, no bytes, a block type that is
// no reply to a command, or a header cut short, as with 0x0A that promises a CID byte and ends.
// Rows with two first draw a waiting time reply or an R(ACK) from the host and then break off.
// AnswerTruncated starts with a valid PCB, 0x02, so it is the reported length of 300 against a
// capacity of 255 that has to give it away.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerTest,
    ::testing::Values(
        BadAnswer{"TransferFails", {std::nullopt}, 1},
        BadAnswer{"EmptyAnswer", {Bytes{}}, 1},
        BadAnswer{"CidByteMissing", {Bytes{0x0A}}, 1},
        BadAnswer{"RAck", {Bytes{0xA2}}, 1},
        BadAnswer{"RNak", {Bytes{0xB3}}, 1},
        BadAnswer{"Deselect", {Bytes{0xC2}}, 1},
        BadAnswer{"DeselectWithCid", {Bytes{0xCA, 0x00}}, 1},
        BadAnswer{"IBlockBitClear", {Bytes{0x00, 0x90, 0x00}}, 1},
        BadAnswer{"UndefinedUpperNibble", {Bytes{0x22, 0x90, 0x00}}, 1},
        BadAnswer{"NadNeverAskedFor", {Bytes{0x06, 0x00, 0x90, 0x00}}, 1},
        BadAnswer{"WaitingTimeWithoutMultiplier", {Bytes{0xF2}}, 1},
        BadAnswer{"WaitingTimeWithCidWithoutMultiplier", {Bytes{0xFA, 0x00}}, 1},
        BadAnswer{"WaitingTimeReplyFails", {Bytes{0xF2, 0x01}, std::nullopt}, 2},
        BadAnswer{"RBlockAfterWaitingTime", {Bytes{0xF2, 0x01}, Bytes{0xA3}}, 2},
        BadAnswer{"AckFails", {Bytes{0x12, 0xAA}, std::nullopt}, 2},
        BadAnswer{"EmptyChainedBlock", {Bytes{0x12, 0xAA}, Bytes{}}, 2},
        BadAnswer{"ChainedBlockCidMissing", {Bytes{0x12, 0xAA}, Bytes{0x1B}}, 2},
        BadAnswer{"RBlockInChain", {Bytes{0x12, 0xAA}, Bytes{0xA3}}, 2},
        BadAnswer{"DeselectInChain", {Bytes{0x12, 0xAA}, Bytes{0xC2}}, 2},
        // Longer than the 255 bytes that fit: the copy was cut short.
        BadAnswer{"AnswerTruncated", {Bytes(300, 0x02)}, 1},
        BadAnswer{"ChainedBlockTruncated", {Bytes{0x12, 0xAA}, Bytes(256, 0x03)}, 2}),
    [](const auto& info) { return info.param.name; });

// dataLength leaves out the PCB, so Block(0x12, 200, 0x11) is 201 bytes long.
Bytes Block(uint8_t pcb, size_t dataLength, uint8_t fill) {
  Bytes block(1 + dataLength, fill);
  block[0] = pcb;
  return block;
}

TEST_F(BlockLayerTest, ChainOutgrowingAnswerBufferFailsWithoutWritingPastIt) {
  card_.answers = {Block(0x12, 200, 0x11), Block(0x03, 55, 0x22)};  // 201 + 55 > 255
  g_nextPcb = 0x02;
  // The host is told of 255 bytes only; the 64 behind them are a guard zone that must keep its
  // 0xCC.
  Bytes buffer(255 + 64, 0xCC);
  uint32_t length = 255;
  EXPECT_EQ(ExchangeApdu(static_cast<uint32_t>(kSelect.size()), kSelect.data(), &length,
                         buffer.data()),
            0);
  EXPECT_EQ(card_.sent.size(), 2u);
  EXPECT_EQ(Bytes(buffer.begin() + 255, buffer.end()), Bytes(64, 0xCC));
}

TEST_F(BlockLayerTest, ChainFillingAnswerBufferExactlySucceeds) {
  card_.answers = {Block(0x12, 200, 0x11), Block(0x03, 54, 0x22)};  // 201 + 54 = 255
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  ASSERT_EQ(SendCosCommand(&block), 1);
  // The first block's PCB takes one of the 255 bytes while the answer is put together, which
  // leaves 200 + 54 = 254 as the longest response a record can receive.
  EXPECT_EQ(block.responseLength, 254u);
  EXPECT_EQ(Response(block), Concat({Bytes(200, 0x11), Bytes(54, 0x22)}));
}

// The second block would already bring the answer to 251 + 250 = 501 bytes. Besides the return
// value, the test checks that the overflow did not run into other fields: the old length, the
// command, and the zero right after it.
TEST_F(BlockLayerTest, LongChainThroughRecordLeavesFieldsAfterResponse) {
  card_.answers = {Block(0x12, 250, 0x11), Block(0x13, 250, 0x22), Block(0x02, 10, 0x33)};
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  block.responseLength = 9;
  EXPECT_EQ(SendCosCommand(&block), 0);
  EXPECT_EQ(block.responseLength, 9u);
  EXPECT_EQ(Bytes(block.longCommand, block.longCommand + kSelect.size()), kSelect);
  EXPECT_EQ(block.longCommand[kSelect.size()], 0);
}

// The host answers kMaxWtxRounds requests and gives up on the next one, hence that many replies on
// top of the command block.
TEST_F(BlockLayerTest, CardAskingForWaitingTimeForeverIsCutOff) {
  card_.answers = {Bytes{0xF2, 0x01}};
  card_.repeatLast = true;
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  EXPECT_EQ(SendCosCommand(&block), 0);
  EXPECT_EQ(card_.sent.size(), 1u + kMaxWtxRounds);
}

// The limit is inclusive: exactly kMaxWtxRounds requests followed by an answer still succeed.
TEST_F(BlockLayerTest, WaitingTimeUpToTheLimitIsFollowed) {
  card_.answers.assign(kMaxWtxRounds, Bytes{0xF2, 0x01});
  card_.answers.push_back(Bytes{0x02, 0x90, 0x00});
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  ASSERT_EQ(SendCosCommand(&block), 1);
  EXPECT_EQ(Response(block), (Bytes{0x90, 0x00}));
}

// The count must not start again when a chain begins. If it did, the host would send about half as
// many replies again before giving up, and a card could stretch an exchange by mixing requests
// into a long chain.
TEST_F(BlockLayerTest, WaitingTimeLimitCountsTheWholeExchange) {
  // Half the rounds before the first block, the rest and one more inside the chain.
  card_.answers.assign(kMaxWtxRounds / 2, Bytes{0xF2, 0x01});
  card_.answers.push_back(Bytes{0x12, 0xAA});
  card_.answers.push_back(Bytes{0xF2, 0x01});
  card_.repeatLast = true;
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  EXPECT_EQ(SendCosCommand(&block), 0);
  EXPECT_EQ(card_.sent.size(), 1u + kMaxWtxRounds + 1u);  // the I-block, the WTX replies, one R(ACK)
}

// A block of only a PCB adds no payload, so the answer buffer never fills and cannot stop the
// loop. The separate limit does: one command block, then kMaxChainedBlocks acknowledgements.
TEST_F(BlockLayerTest, EndlessChainOfEmptyBlocksIsCutOff) {
  card_.answers = {Bytes{0x12}};
  card_.repeatLast = true;
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  EXPECT_EQ(SendCosCommand(&block), 0);
  EXPECT_EQ(card_.sent.size(), 1u + kMaxChainedBlocks);
}

TEST_F(BlockLayerTest, ExchangeWithoutTransferFunctionFails) {
  g_cardTransfer = nullptr;
  g_nextPcb = 0x02;
  CardParamBlock block = LongCommandBlock(kSelect);
  EXPECT_EQ(SendCosCommand(&block), 0);
  // SendAck is called directly here because the command above fails before any chain could lead to
  // it. Like SendRats, it must turn the capacity into a length of 0.
  uint32_t length = 255;
  uint8_t answer[256];
  EXPECT_EQ(SendAck(&length, answer), 0);
  EXPECT_EQ(length, 0u);
}

TEST_F(BlockLayerTest, AckBuildsFromNextPcbAndInvertsReceivedBlockNumber) {
  card_.answers = {Bytes{0x0B, 0x00, 0x90, 0x00}};
  // 0x1B is block number 1 with both the CID and the chaining bit. The R(ACK) takes over number
  // and CID bit but not the chaining bit: 0xA2 with 0x08 and 0x01 is 0xAB. The card's 0x0B then
  // carries number 1, so the next PCB is 0x0A.
  g_nextPcb = 0x1B;
  g_cid = 0;
  uint8_t answer[256];
  uint32_t length = 255;
  ASSERT_EQ(SendAck(&length, answer), 1);
  EXPECT_EQ(card_.sent, (std::vector<Sent>{{{0xAB, 0x00}, 255}}));
  // The whole answer is counted, PCB and CID included.
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(g_nextPcb, 0x0A);
}

}  // namespace
}  // namespace krdx::test
