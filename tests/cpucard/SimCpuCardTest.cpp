// CPU-card reset and COS commands through the exports, the reader link and the
// simulated reader, to a simulated CPU card that speaks ISO/IEC 14443-4 from the
// card's side. The conversation is checked at the card: the exact blocks it received.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "card/BlockExchange.h"
#include "krdxReadCardDriver.h"
#include "reader/CardReader.h"
#include "sim/CardFactory.h"
#include "sim/ReaderSim.h"
#if !defined(_WIN32)
#include "sim/StreamServer.h"  // the byte-link servers are POSIX only
#endif
#include "sim/TransferAdapter.h"
#include "sim/cards/CpuCard.h"

namespace krdx::test {
namespace {

using sim::Bytes;
using sim::CpuCard;

constexpr uint8_t kCmdCardTransfer = 14;

// Joins the protocol bytes and the APDU, so an expected block reads as its two parts: {0x0A, 0x00}
// and the 7 bytes of kSelect make a 9-byte block.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Every length starts at zero, so a test sets only the fields it means to use; a record left as it
// is carries no command and is refused.
CardParamBlock ZeroBlock() {
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  return block;
}

// The length is cut to the 256 bytes the response array holds, so a wrong responseLength shows up
// as a failed comparison and not as a read past the array.
Bytes Response(const CardParamBlock& block) {
  return Bytes(block.response, block.response + std::min<uint32_t>(block.responseLength, 256));
}

// RATS of ISO/IEC 14443-4: the start byte E0, then a parameter byte whose high half 8 offers
// frames of 256 bytes and whose low half 0 assigns CID 0. That CID is the 0x00 after the first
// byte of the blocks sent under kCidAts.
const Bytes kRats = {0xE0, 0x80};
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
const Bytes kChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};
const Bytes kChallengeAnswer = {0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x41, 0xB2, 0x6D, 0x90, 0x00};
const Bytes kReadRecord = {0x00, 0xB2, 0x01, 0x0C, 0x00};
const Bytes kRecordAnswer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x90, 0x00};  // 12 bytes
// Two answers to RATS that differ in what matters here, the CID. In this one the last byte, 02,
// has the CID bit set, so the host must put a CID byte into each block. In kPlainAts the last byte
// is 80, with that bit clear, and blocks carry the PCB alone.
const Bytes kCidAts = {0x05, 0x78, 0x80, 0x70, 0x02};
const Bytes kPlainAts = {0x03, 0x42, 0x80};

// The first key is only the header of kSelect, yet the full command gets 90 00, so a key matches
// the start of an APDU. A command that no key matches is answered 6D 00, which the
// UnknownInstruction session relies on.
sim::ApduHandler TestTable() {
  return sim::TableHandler({{{0x00, 0xA4, 0x04, 0x00}, {0x90, 0x00}},
                            {kChallenge, kChallengeAnswer},
                            {kReadRecord, kRecordAnswer}});
}

CpuCard::Options CardOptions(Bytes ats) {
  CpuCard::Options options;
  options.ats = std::move(ats);
  return options;
}

// Sends a COS command; the APDU in longCommand, or in data when inData.
struct Command {
  Bytes apdu;
  // Chooses which of the record's two command fields carries the APDU. The data field holds 64
  // bytes and longCommand 256, and Cos copies without checking, so a longer APDU must not be put
  // here.
  bool inData;
  Bytes expectedResponse;
};

// A host on the simulated reader through the TransferFunction route.
class SimCpuCardTest : public ::testing::Test {
 protected:
  // The card is on the reader before the device is opened. g_nextPcb is a global that outlives a
  // handle, so it is cleared here to keep one test's block number out of the next. Calling this
  // twice overwrites handle_, so the earlier handle has to be closed first. A failed ASSERT leaves
  // only this helper; the test itself goes on.
  void Open(CpuCard::Options options, sim::ApduHandler handler = TestTable()) {
    card_ = std::make_shared<CpuCard>(std::move(options), std::move(handler));
    sim_.PlaceCard(card_);
    handle_ = adapter_.Open();
    ASSERT_NE(handle_, KRDX_INVALID_HANDLE);
    g_nextPcb = 0;
  }
  // A test that closes the device itself must set handle_ back to KRDX_INVALID_HANDLE, or the
  // handle would be closed twice.
  void TearDown() override {
    if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
  }

  // Activates the card and then empties the card's log, so that ReceivedBlocks starts with the
  // first block after the RATS. The reader's own log in sim_ is not cleared.
  void Reset() {
    CardParamBlock block = ZeroBlock();
    ASSERT_EQ(KRDXResetCpuCard(handle_, &block), 1) << "error " << KRDXGetErrorCode(handle_);
    card_->ClearLog();
  }

  // Runs one command in a fresh record and returns the answer bytes whatever the outcome; only
  // *result tells whether the exchange succeeded.
  Bytes Cos(const Command& command, int32_t* result) {
    CardParamBlock block = ZeroBlock();
    if (command.inData) {
      std::memcpy(block.data, command.apdu.data(), command.apdu.size());
      block.dataLength = static_cast<int32_t>(command.apdu.size());
    } else {
      std::memcpy(block.longCommand, command.apdu.data(), command.apdu.size());
      block.longCommandLength = static_cast<uint32_t>(command.apdu.size());
    }
    *result = KRDXSendCOSCommand(handle_, &block);
    return Response(block);
  }

  // Members are built in the order they are declared, so sim_ must stay above adapter_, which is
  // constructed from it.
  sim::ReaderSim sim_;
  sim::TransferAdapter adapter_{sim_};
  std::shared_ptr<CpuCard> card_;
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
};

TEST_F(SimCpuCardTest, ResetRunsCardNumberThenRatsAndReturnsAts) {
  Open(CardOptions(kCidAts));
  CardParamBlock block = ZeroBlock();
  ASSERT_EQ(KRDXResetCpuCard(handle_, &block), 1);
  EXPECT_EQ(Response(block), kCidAts);
  // The ATS is delivered twice, in response and in data, each with its own length.
  EXPECT_EQ(block.dataLength, 5);
  EXPECT_EQ(Bytes(block.data, block.data + 5), kCidAts);
  EXPECT_EQ(block.cardType, 0x0004u);
  EXPECT_EQ(Bytes(block.uid, block.uid + 4), (Bytes{0x3A, 0x5C, 0x21, 0x9E}));
  // In the SAK, bit 0x20 announces a card that speaks ISO/IEC 14443-4, which is what makes a RATS
  // meaningful.
  EXPECT_EQ(block.sak[0], 0x20);

  std::vector<uint8_t> codes;
  for (const sim::CommandRecord& record : sim_.Log()) codes.push_back(record.code);
  EXPECT_EQ(codes, (std::vector<uint8_t>{1, 2, 3, kCmdCardTransfer}));
  // Command 14 in its long form: length high, low, then the block.
  EXPECT_EQ(sim_.Log().back().payload, (Bytes{0x00, 0x02, 0xE0, 0x80}));
  EXPECT_EQ(card_->ReceivedBlocks(), (std::vector<Bytes>{kRats}));
  // The PCB of the first command block: 0x02 for an information block with number 0, plus 0x08
  // because this ATS supports a CID.
  EXPECT_EQ(g_nextPcb, 0x0A);
  // The handle is the address of the reader object, so the cast gives the pointer that the reset
  // has to leave as the current reader.
  EXPECT_EQ(g_currentReader, reinterpret_cast<CCardReader*>(handle_));
}

TEST_F(SimCpuCardTest, ResetWithoutCardNumberOnSelectedCard) {
  Open(CardOptions(kPlainAts));
  CardParamBlock block = ZeroBlock();
  // This call selects the card, which the reset below does not do itself. The log is cleared
  // afterwards, so the single entry expected further down can only be the RATS.
  ASSERT_EQ(KRDXGetCardNo(handle_, 0x26, &block), 1);
  sim_.ClearLog();
  CardParamBlock reset = ZeroBlock();
  ASSERT_EQ(KRDXResetCpuCardNoGetCardNo(handle_, &reset), 1);
  EXPECT_EQ(Response(reset), kPlainAts);
  ASSERT_EQ(sim_.Log().size(), 1u);
  EXPECT_EQ(sim_.Log()[0].code, kCmdCardTransfer);
  EXPECT_EQ(g_nextPcb, 0x02);
}

TEST_F(SimCpuCardTest, ResetOfUnselectedCardFailsWithReadersCode) {
  Open(CardOptions(kPlainAts));  // the card takes a RATS only once selected
  CardParamBlock block;
  // A nonzero fill makes any write visible, even one that stores zeros. The failed reset has to
  // leave the whole record byte for byte as it was.
  std::memset(&block, 0x33, sizeof block);
  const CardParamBlock before = block;
  EXPECT_EQ(KRDXResetCpuCardNoGetCardNo(handle_, &block), 0);
  EXPECT_EQ(KRDXGetErrorCode(handle_), sim::kErrNoCard);
  EXPECT_EQ(0, std::memcmp(&block, &before, sizeof block));
}

// One run of commands after a reset. The expected blocks cover all the commands together, in
// order, with the host's acknowledgements and waiting-time answers between them.
struct SessionCase {
  std::string name;
  CpuCard::Options options;
  std::vector<Command> commands;
  std::vector<Bytes> expectedBlocks;  // after the RATS
};

// The wtx count says how many times the card asks for more time before it answers, and wtxm is the
// multiplier the host must echo. The maxBlock limit includes the protocol bytes: 8 leaves 7 data
// bytes with the PCB alone and 6 with a CID. With wtxChained the requests also come before the
// later blocks of a chained answer.
CpuCard::Options With(Bytes ats, int wtx, uint8_t wtxm, size_t maxBlock, bool wtxChained) {
  CpuCard::Options options = CardOptions(std::move(ats));
  options.wtxRequests = wtx;
  options.wtxm = wtxm;
  options.maxSendBlock = maxBlock;
  options.wtxBeforeChainedBlocks = wtxChained;
  return options;
}

class SimSessionTest : public SimCpuCardTest, public ::testing::WithParamInterface<SessionCase> {};

// Checks both ends: each command must return its answer without protocol bytes, and the card must
// have seen the expected blocks and no others.
TEST_P(SimSessionTest, CardReceivesExactlyTheseBlocks) {
  const SessionCase& c = GetParam();
  Open(c.options);
  Reset();
  for (const Command& command : c.commands) {
    int32_t result = 0;
    EXPECT_EQ(Cos(command, &result), command.expectedResponse);
    EXPECT_EQ(result, 1);
  }
  EXPECT_EQ(card_->ReceivedBlocks(), c.expectedBlocks);
  EXPECT_EQ(card_->blockNumberErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SimSessionTest,
    ::testing::Values(
        SessionCase{"CidInEveryBlock",
                    CardOptions(kCidAts),
                    {{kSelect, false, {0x90, 0x00}}, {kChallenge, true, kChallengeAnswer}},
                    {Concat({{0x0A, 0x00}, kSelect}), Concat({{0x0B, 0x00}, kChallenge})}},
        SessionCase{"BlockNumberToggles",
                    CardOptions(kPlainAts),
                    {{kSelect, false, {0x90, 0x00}},
                     {kChallenge, true, kChallengeAnswer},
                     {kSelect, false, {0x90, 0x00}}},
                    {Concat({{0x02}, kSelect}), Concat({{0x03}, kChallenge}),
                     Concat({{0x02}, kSelect})}},
        // TA 0x77 alone, or with TB: bit 0x02 of TA is no CID bit, so no block carries one.
        SessionCase{"TaOnlyCardWithoutCid",
                    CardOptions({0x03, 0x10, 0x77}),
                    {{kSelect, false, {0x90, 0x00}}, {kChallenge, true, kChallengeAnswer}},
                    {Concat({{0x02}, kSelect}), Concat({{0x03}, kChallenge})}},
        SessionCase{"TaTbCardWithoutCid",
                    CardOptions({0x06, 0x30, 0x77, 0x02, 0x4B, 0x52}),
                    {{kSelect, false, {0x90, 0x00}}},
                    {Concat({{0x02}, kSelect})}},
        SessionCase{"TcOnlyCardWithCid",
                    CardOptions({0x03, 0x40, 0x02}),
                    {{kSelect, false, {0x90, 0x00}}},
                    {Concat({{0x0A, 0x00}, kSelect})}},
        SessionCase{"UnknownInstruction",
                    CardOptions(kPlainAts),
                    {{{0x80, 0xCA, 0x9F, 0x7F, 0x00}, false, {0x6D, 0x00}}},
                    {{0x02, 0x80, 0xCA, 0x9F, 0x7F, 0x00}}},
        SessionCase{"WaitingTimeTwice",
                    With(kPlainAts, 2, 5, 64, false),
                    {{kSelect, false, {0x90, 0x00}}},
                    {Concat({{0x02}, kSelect}), {0xF2, 0x05}, {0xF2, 0x05}}},
        SessionCase{"WaitingTimeWithCid",
                    With(kCidAts, 1, 1, 64, false),
                    {{kSelect, false, {0x90, 0x00}}},
                    {Concat({{0x0A, 0x00}, kSelect}), {0xFA, 0x00, 0x01}}},
        // 12 answer bytes in blocks of at most 8: 7 then 5 data bytes.
        SessionCase{"ChainedAnswer",
                    With(kPlainAts, 0, 1, 8, false),
                    {{kReadRecord, false, kRecordAnswer}, {kSelect, false, {0x90, 0x00}}},
                    {Concat({{0x02}, kReadRecord}), {0xA3}, Concat({{0x02}, kSelect})}},
        // With CID the blocks hold 6 data bytes; waiting time before each block.
        SessionCase{"ChainedAnswerWithCidAndWaitingTime",
                    With(kCidAts, 1, 2, 8, true),
                    {{kReadRecord, false, kRecordAnswer}, {kSelect, false, {0x90, 0x00}}},
                    {Concat({{0x0A, 0x00}, kReadRecord}),
                     {0xFA, 0x00, 0x02},
                     {0xAB, 0x00},
                     {0xFA, 0x00, 0x02},
                     Concat({{0x0A, 0x00}, kSelect}),
                     {0xFA, 0x00, 0x02}}},
        // Ten answer bytes in five blocks of two: four of them chained.
        SessionCase{"ChainedAnswerManyBlocks",
                    With(kPlainAts, 0, 1, 3, false),
                    {{{0x00, 0x84, 0x00, 0x00, 0x08}, false, kChallengeAnswer}},
                    {Concat({{0x02}, kChallenge}), {0xA3}, {0xA2}, {0xA3}, {0xA2}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimCpuCardTest, CommandFromDataIsCopiedToLongCommand) {
  Open(CardOptions(kCidAts));
  Reset();
  CardParamBlock block = ZeroBlock();
  std::memcpy(block.data, kChallenge.data(), kChallenge.size());
  block.dataLength = 5;
  // The export changes the caller's record: a command given in data also ends up in longCommand
  // with its length, while the card still receives the APDU only once.
  ASSERT_EQ(KRDXSendCOSCommand(handle_, &block), 1);
  EXPECT_EQ(block.longCommandLength, 5u);
  EXPECT_EQ(Bytes(block.longCommand, block.longCommand + 5), kChallenge);
  EXPECT_EQ(Response(block), kChallengeAnswer);
  EXPECT_EQ(card_->ReceivedApdus(), (std::vector<Bytes>{kChallenge}));
}

TEST_F(SimCpuCardTest, TwoByteAnswersLoseTheirProtocolBytes) {
  // 02 90 00 and, with CID, 0A 00 90 00 both come back as 90 00.
  for (const Bytes& ats : {kPlainAts, kCidAts}) {
    Open(CardOptions(ats));
    Reset();
    int32_t result = 0;
    CardParamBlock block = ZeroBlock();
    std::memcpy(block.longCommand, kSelect.data(), kSelect.size());
    block.longCommandLength = static_cast<uint32_t>(kSelect.size());
    result = KRDXSendCOSCommand(handle_, &block);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(block.responseLength, 2u);
    EXPECT_EQ(Response(block), (Bytes{0x90, 0x00}));
    // Closed inside the loop because the next pass opens a new handle over this one; the invalid
    // value keeps TearDown from closing it again after the last pass.
    KRDXCloseDevice(handle_);
    handle_ = KRDX_INVALID_HANDLE;
  }
}

// ---- Refusals: nothing reaches the reader ----

TEST_F(SimCpuCardTest, RefusedRecordsSendNothing) {
  Open(CardOptions(kCidAts));
  Reset();
  // Reset clears the log of the card, not that of the reader. Without this line the commands of
  // the reset would fail the last check.
  sim_.ClearLog();
  struct Limits {
    int32_t dataLength;
    uint32_t longCommandLength;
  };
  // One byte over the 64 of data, one byte over the 256 of longCommand, a negative length, and no
  // command at all.
  for (const Limits& limits : {Limits{65, 0}, Limits{0, 257}, Limits{-1, 0}, Limits{0, 0}}) {
    CardParamBlock block = ZeroBlock();
    block.dataLength = limits.dataLength;
    block.longCommandLength = limits.longCommandLength;
    const int32_t errorBefore = KRDXGetErrorCode(handle_);
    EXPECT_EQ(KRDXSendCOSCommand(handle_, &block), 0);
    // A refusal leaves the error code as it was, so a caller can recognise it only by the return
    // value 0.
    EXPECT_EQ(KRDXGetErrorCode(handle_), errorBefore);
  }
  EXPECT_TRUE(sim_.Log().empty());
}

TEST_F(SimCpuCardTest, NullRecordsStillMakeTheHandleCurrent) {
  Open(CardOptions(kCidAts));
  sim_.ClearLog();
  using Export = int32_t(KRDX_CALL*)(KRDX_HANDLE, CardParamBlock*);
  for (Export call : {Export{KRDXResetCpuCard}, Export{KRDXResetCpuCardNoGetCardNo},
                      Export{KRDXSendCOSCommand}}) {
    // Cleared before each call, so the check proves that this export set the pointer and not the
    // one before it.
    g_currentReader = nullptr;
    EXPECT_EQ(call(handle_, nullptr), 0);
    EXPECT_EQ(g_currentReader, reinterpret_cast<CCardReader*>(handle_));
  }
  EXPECT_TRUE(sim_.Log().empty());
}

TEST_F(SimCpuCardTest, TransferToCardRefusesBadArgumentsBeforeTheReader) {
  Open(CardOptions(kCidAts));
  // TransferToCard takes its reader from this global and not from an argument. It has to be set
  // here, or the refusals below could all come from the missing reader.
  g_currentReader = reinterpret_cast<CCardReader*>(handle_);
  uint8_t block[300] = {0xE0, 0x80};
  uint8_t answer[256];
  uint32_t length = 255;
  uint32_t none = 0;
  // Each call spoils one argument and keeps the others valid, so each refusal has a single cause.
  EXPECT_EQ(TransferToCard(nullptr, 2, answer, &length), 0);
  EXPECT_EQ(TransferToCard(block, 2, nullptr, &length), 0);
  EXPECT_EQ(TransferToCard(block, 0, answer, &length), 0);
  EXPECT_EQ(TransferToCard(block, 2, answer, nullptr), 0);
  EXPECT_EQ(TransferToCard(block, 2, answer, &none), 0);
  EXPECT_EQ(TransferToCard(block, kMaxBlockLength + 1, answer, &length), 0);
  // Now all the arguments are good and only the current reader is missing.
  g_currentReader = nullptr;
  EXPECT_EQ(TransferToCard(block, 2, answer, &length), 0);
  EXPECT_TRUE(sim_.Log().empty());
}

TEST_F(SimCpuCardTest, TransferToCardReportsFullLengthWhenFewerBytesFit) {
  Open(CardOptions(kCidAts));
  CardParamBlock card = ZeroBlock();
  ASSERT_EQ(KRDXGetCardNo(handle_, 0x26, &card), 1);
  g_currentReader = reinterpret_cast<CCardReader*>(handle_);
  const uint8_t rats[] = {0xE0, 0x80};
  uint8_t answer[8];
  std::memset(answer, 0xCC, sizeof answer);
  // On entry the length is the room in the answer buffer, on return the full length of the card's
  // answer. With room for 3 and a 5-byte ATS, three bytes are copied, the fourth keeps its 0xCC,
  // and length becomes 5. The call still returns 1, so a caller must compare the length with its
  // room before reading that many bytes.
  uint32_t length = 3;
  ASSERT_EQ(TransferToCard(rats, 2, answer, &length), 1);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x05, 0x78, 0x80, 0xCC}));
}

// ---- Cards the host cannot follow ----

TEST_F(SimCpuCardTest, ChainedAnswerBeyondResponseFailsCleanly) {
  Bytes big(298, 0x44);
  big.push_back(0x90);
  big.push_back(0x00);
  // The answer has 300 bytes. Blocks of 64 with PCB and CID carry 62 each, so four bring 248 and
  // the fifth the last 52. The host acknowledges the first four and gives up when the fifth
  // arrives.
  Open(With(kCidAts, 0, 1, 64, false), [big](const Bytes&) { return big; });
  Reset();
  CardParamBlock block = ZeroBlock();
  std::memcpy(block.longCommand, kSelect.data(), kSelect.size());
  block.longCommandLength = static_cast<uint32_t>(kSelect.size());
  // An arbitrary old value: a failed command must not change the length, nor touch the command
  // bytes or the zero behind them.
  block.responseLength = 5;
  EXPECT_EQ(KRDXSendCOSCommand(handle_, &block), 0);
  EXPECT_EQ(block.responseLength, 5u);
  EXPECT_EQ(Bytes(block.longCommand, block.longCommand + kSelect.size()), kSelect);
  EXPECT_EQ(block.longCommand[kSelect.size()], 0);
  // 62 data bytes a block: four blocks gather 250 bytes, the fifth would pass the 255
  // that fit.
  EXPECT_EQ(card_->ReceivedBlocks(),
            (std::vector<Bytes>{Concat({{0x0A, 0x00}, kSelect}),
                                {0xAB, 0x00},
                                {0xAA, 0x00},
                                {0xAB, 0x00},
                                {0xAA, 0x00}}));
}

TEST_F(SimCpuCardTest, EndlessWaitingTimeIsCutOff) {
  // This card never gets to its answer but asks for time again and again. The host echoes the
  // multiplier up to kMaxWtxRounds times, which with the command block gives the count checked
  // below.
  Open(With(kPlainAts, CpuCard::kWtxForever, 3, 64, false));
  Reset();
  int32_t result = 1;
  Cos({kSelect, false, {}}, &result);
  EXPECT_EQ(result, 0);
  const std::vector<Bytes> blocks = card_->ReceivedBlocks();
  ASSERT_EQ(blocks.size(), 1u + kMaxWtxRounds);
  EXPECT_EQ(blocks.back(), (Bytes{0xF2, 0x03}));
}

struct RawReply {
  std::string name;
  Bytes block;
};

class SimBadBlockTest : public SimCpuCardTest, public ::testing::WithParamInterface<RawReply> {};

TEST_P(SimBadBlockTest, EndsExchangeWithFailure) {
  Open(CardOptions(kPlainAts));
  Reset();
  // Queued after the reset, so the bad block answers the command and not the RATS.
  card_->QueueRawReply(GetParam().block);
  CardParamBlock block = ZeroBlock();
  std::memcpy(block.longCommand, kSelect.data(), kSelect.size());
  block.longCommandLength = static_cast<uint32_t>(kSelect.size());
  block.responseLength = 5;
  EXPECT_EQ(KRDXSendCOSCommand(handle_, &block), 0);
  EXPECT_EQ(block.responseLength, 5u);
  EXPECT_EQ(card_->ReceivedBlocks().size(), 1u);  // nothing follows the bad block
}

// In turn: no bytes at all; a PCB that announces a CID with nothing after it; an acknowledgement
// although the host sent no chain; a deselect the host did not ask for; a PCB with a bit set that
// the standard keeps at 0 in information blocks; and a waiting-time request without its
// multiplier.
INSTANTIATE_TEST_SUITE_P(Blocks, SimBadBlockTest,
                         ::testing::Values(RawReply{"Empty", {}},
                                           RawReply{"CidByteMissing", {0x0A}},
                                           RawReply{"RAck", {0xA3}},
                                           RawReply{"Deselect", {0xC2}},
                                           RawReply{"UndefinedPcb", {0x22, 0x90, 0x00}},
                                           RawReply{"WaitingTimeWithoutMultiplier", {0xF2}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SimCpuCardTest, FullSizeBlockDoesNotFitTheApplicationRoute) {
  // The application route carries frames of at most 256 bytes; a 258-byte block makes a
  // 270-byte frame, which the reader refuses. The exchange fails, nothing overflows.
  Open(CardOptions(kCidAts));
  Reset();
  int32_t result = 1;
  // 256 bytes fill longCommand completely; PCB and CID bring the block to 258.
  Cos({Bytes(256, 0x11), false, {}}, &result);
  EXPECT_EQ(result, 0);
  // Reset has already dropped the RATS from this log, so an empty list means that the command
  // never reached the card.
  EXPECT_TRUE(card_->ReceivedBlocks().empty());
}

TEST(SimCpuCardKind, DefaultCardIsRegisteredAsCpu) {
  std::shared_ptr<sim::Card> card = sim::MakeCard("cpu");
  ASSERT_NE(card, nullptr);
  EXPECT_NE(dynamic_cast<CpuCard*>(card.get()), nullptr);
}

// ---- The same over the byte links: TCP and a serial line (a pseudo-terminal) ----
#if !defined(_WIN32)

enum class Link { kTcp, kSerial };

class LinkCpuCardTest : public ::testing::TestWithParam<Link> {
 protected:
  // Port 0 lets the system pick a free TCP port, which is read back once the server runs. The
  // serial case opens the slave path of the pseudo-terminal instead, known only after its start.
  void SetUp() override {
    card_ = std::make_shared<CpuCard>(CardOptions(kCidAts), sim::TableHandler({
        {{0x00, 0xD6}, {0x90, 0x00}},  // UPDATE BINARY
        {kChallenge, kChallengeAnswer},
    }));
    sim_.PlaceCard(card_);
    std::string error;
    if (GetParam() == Link::kTcp) {
      ASSERT_TRUE(tcp_.Start("127.0.0.1", 0, &error)) << error;
      handle_ = KRDXOpenDevice("127.0.0.1", tcp_.Port(), 0, 0, 2, nullptr);
    } else {
      ASSERT_TRUE(pty_.Start(&error)) << error;
      handle_ = KRDXOpenDevice(pty_.SlavePath().c_str(), 0, 0, 0, 2000, nullptr);
    }
    ASSERT_NE(handle_, KRDX_INVALID_HANDLE);
    g_nextPcb = 0;
  }
  // The device is closed before the servers stop. Both are stopped although a test starts only
  // one, so Stop has to accept a server that never ran.
  void TearDown() override {
    if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
    tcp_.Stop();
    pty_.Stop();
  }

  sim::ReaderSim sim_;
  sim::TcpServer tcp_{sim_};
  sim::PtyServer pty_{sim_};
  std::shared_ptr<CpuCard> card_;
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
};

INSTANTIATE_TEST_SUITE_P(Links, LinkCpuCardTest, ::testing::Values(Link::kTcp, Link::kSerial),
                         [](const auto& info) {
                           return info.param == Link::kTcp ? "Tcp" : "Serial";
                         });

TEST_P(LinkCpuCardTest, ResetAndFullSizeApduWithCidAs258ByteBlock) {
  CardParamBlock reset = ZeroBlock();
  ASSERT_EQ(KRDXResetCpuCard(handle_, &reset), 1) << "error " << KRDXGetErrorCode(handle_);
  EXPECT_EQ(Response(reset), kCidAts);

  // After the 5 header bytes, each filler byte equals its own index, from 05 up to FF, so a lost
  // or shifted byte would show in the comparison at the card.
  Bytes apdu = {0x00, 0xD6, 0x00, 0x00, 0xFF};
  while (apdu.size() < 256) apdu.push_back(static_cast<uint8_t>(apdu.size()));
  CardParamBlock block = ZeroBlock();
  std::memcpy(block.longCommand, apdu.data(), apdu.size());
  block.longCommandLength = 256;
  ASSERT_EQ(KRDXSendCOSCommand(handle_, &block), 1) << "error " << KRDXGetErrorCode(handle_);
  EXPECT_EQ(Response(block), (Bytes{0x90, 0x00}));

  CardParamBlock challenge = ZeroBlock();
  std::memcpy(challenge.data, kChallenge.data(), kChallenge.size());
  challenge.dataLength = 5;
  ASSERT_EQ(KRDXSendCOSCommand(handle_, &challenge), 1);
  EXPECT_EQ(Response(challenge), kChallengeAnswer);

  // This log was not cleared after the reset, so the RATS is its first entry. The two commands
  // follow with block numbers 0 and 1.
  const std::vector<Bytes> blocks = card_->ReceivedBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], kRats);
  EXPECT_EQ(blocks[1].size(), 258u);
  EXPECT_EQ(blocks[1], Concat({{0x0A, 0x00}, apdu}));
  EXPECT_EQ(blocks[2], Concat({{0x0B, 0x00}, kChallenge}));
  // Command 14's long form announces 258 = 0x0102 bytes.
  const std::vector<sim::CommandRecord> log = sim_.Log();
  // The challenge made the last entry, so the full-size command is the one before it. Its payload
  // is 2 length bytes and 258 block bytes, 260 in all.
  const sim::CommandRecord& full = log[log.size() - 2];
  EXPECT_EQ(full.code, kCmdCardTransfer);
  EXPECT_EQ(Bytes(full.payload.begin(), full.payload.begin() + 4), (Bytes{0x01, 0x02, 0x0A, 0x00}));
  EXPECT_EQ(full.payload.size(), 260u);
}

#endif  // !_WIN32

}  // namespace
}  // namespace krdx::test
