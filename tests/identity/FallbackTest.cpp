// The protected files' reads and the two shorter exchanges that follow a main exchange
// which failed after reaching them.
#include <gtest/gtest.h>

#include <algorithm>

#include "identity/IdentityErrors.h"
#include "identity/ServerLink.h"
#include "platform/Clock.h"
#include "tests/identity/IdentityRig.h"

namespace krdx::test {
namespace {

using sim::Bytes;
using sim::IdCardFault;
using sim::SamAction;
using sim::SamExchange;
using sim::SamFault;
using Action = IdCardFault::Action;

SamFault FinalFault(SamAction action, SamExchange exchange, size_t length = 0) {
  SamFault f;
  f.onType = sim::kFinalDataReply;
  f.action = action;
  f.exchange = exchange;
  f.length = length;
  return f;
}

IdCardFault SelectFails(uint16_t file, int times = -1) {
  IdCardFault f;
  f.ins = 0xA4;
  f.file = file;
  f.action = Action::kStatus;
  f.statusWord = 0x6A82;
  f.times = times;
  return f;
}

IdCardFault ChunkFault(uint16_t file, int offset, Action action, int times = -1) {
  IdCardFault f;
  f.ins = 0xB0;
  f.file = file;
  f.offset = offset;
  f.action = action;
  f.statusWord = 0x6B00;
  f.times = times;
  return f;
}

bool TextMatches(IdentityRig& rig) {
  const auto& text = rig.card().settings().identity.text;
  return std::equal(text.begin(), text.end(), rig.result().cardText);
}

bool PhotoMatches(IdentityRig& rig) {
  const auto& photo = rig.card().settings().identity.photo;
  return std::equal(photo.begin(), photo.end(), rig.result().cardPhoto);
}

std::vector<SamExchange> ExchangesSeen(IdentityRig& rig) {
  std::vector<SamExchange> out;
  int connection = 0;
  for (const sim::SamMessage& m : rig.server().Received()) {
    if (m.connection != connection) {
      connection = m.connection;
      out.push_back(m.exchange);
    }
  }
  return out;
}

// Which exchanges run and what the caller gets, by the final data's fate in each.
struct ExchangeCase {
  const char* name;
  std::vector<SamFault> faults;
  int32_t result;
  int32_t code;
  std::vector<SamExchange> exchanges;
};

const ExchangeCase kExchangeCases[] = {
    {"EmptyTextThenCardData",
     {FinalFault(SamAction::kEmptyText, SamExchange::kMain)},
     1,
     TIEC_NO_ERROR,
     {SamExchange::kMain, SamExchange::kCardData}},
    // The final data's type means nothing: busy there is still the final data.
    {"FinalDataTypeIsNotExamined",
     {FinalFault(SamAction::kBusy, SamExchange::kMain)},
     1,
     TIEC_NO_ERROR,
     {SamExchange::kMain}},
    {"DroppedThenCardData",
     {FinalFault(SamAction::kDrop, SamExchange::kMain)},
     1,
     TIEC_NO_ERROR,
     {SamExchange::kMain, SamExchange::kCardData}},
    {"CardDataFailsThenRepeat",
     {FinalFault(SamAction::kDrop, SamExchange::kMain),
      FinalFault(SamAction::kBadStatusFrame, SamExchange::kCardData)},
     1,
     TIEC_NO_ERROR,
     {SamExchange::kMain, SamExchange::kCardData, SamExchange::kRepeat}},
    {"AllThreeFail",
     {FinalFault(SamAction::kEmptyText, SamExchange::kMain),
      FinalFault(SamAction::kEmptyText, SamExchange::kCardData),
      FinalFault(SamAction::kDrop, SamExchange::kRepeat)},
     0,
     TIEC_RECEIVE_LAST_DATA,
     {SamExchange::kMain, SamExchange::kCardData, SamExchange::kRepeat}},
    {"EveryTextEmpty",
     {FinalFault(SamAction::kEmptyText, SamExchange::kAny)},
     0,
     TIEC_DATA_EMPTY,
     {SamExchange::kMain, SamExchange::kCardData, SamExchange::kRepeat}},
    {"BusyInCardDataThenRepeat",
     {FinalFault(SamAction::kDrop, SamExchange::kMain),
      {MSG_CARD_DATA, SamAction::kBusy, SamExchange::kAny, 0, 0}},
     1,
     TIEC_NO_ERROR,
     {SamExchange::kMain, SamExchange::kCardData, SamExchange::kRepeat}},
    {"RepeatBusyLeavesItsCode",
     {FinalFault(SamAction::kDrop, SamExchange::kMain),
      FinalFault(SamAction::kDrop, SamExchange::kCardData),
      {MSG_REPEAT, SamAction::kBusy, SamExchange::kAny, 0, 0}},
     0,
     TIEC_SAMV_BUSY,
     {SamExchange::kMain, SamExchange::kCardData, SamExchange::kRepeat}},
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, RunsTheShorterExchangesInTurn) {
  const ExchangeCase& c = GetParam();
  IdentityRig rig;
  for (const SamFault& f : c.faults) rig.server().AddFault(f);
  EXPECT_EQ(rig.Read(), c.result);
  EXPECT_EQ(rig.Code(), c.code);
  EXPECT_EQ(ExchangesSeen(rig), c.exchanges);
  if (c.result == 1) {
    EXPECT_TRUE(TextMatches(rig));
    EXPECT_TRUE(PhotoMatches(rig));
  }
  // Each shorter exchange repeats the internal authentication only: 44 card commands in
  // the preparation and main exchange, then one per shorter exchange that got a command.
  const auto types = rig.MessageTypes();
  const size_t cardData = static_cast<size_t>(std::count(types.begin(), types.end(), MSG_CARD_DATA));
  EXPECT_EQ(cardData, static_cast<size_t>(std::count(c.exchanges.begin(), c.exchanges.end(),
                                                     SamExchange::kCardData)));
  for (const sim::SamMessage& m : rig.MessagesOfType(MSG_CARD_DATA)) {
    EXPECT_EQ(m.data.size(), 2552u);
    EXPECT_TRUE(std::equal(m.data.begin(), m.data.begin() + 32,
                           rig.card().FileContent(0x6002).begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(FinalData, ExchangeTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityRecord, EmptyTextLeavesOnlyTheTextWhenEverythingFails) {
  IdentityRig rig;
  rig.server().AddFault(FinalFault(SamAction::kEmptyText, SamExchange::kAny));
  std::memset(&rig.result(), 0x77, sizeof rig.result());
  ASSERT_EQ(rig.Read(), 0);
  EXPECT_EQ(rig.Code(), TIEC_DATA_EMPTY);
  const auto& text = rig.card().settings().identity.text;
  EXPECT_EQ(rig.result().cardText[0], 0);
  EXPECT_EQ(rig.result().cardText[1], 0);
  EXPECT_TRUE(std::equal(text.begin() + 2, text.end(), rig.result().cardText + 2));
  const uint8_t* rest = rig.result().cardText + 256;
  EXPECT_TRUE(AllZero(rest, sizeof rig.result() - 256));
}

TEST(IdentityFiles, EmptyFifthFileIsPassedOverAndLaterSentShort) {
  sim::IdCardSettings card;
  card.identity.fifthFile.clear();
  IdentityRig rig(card);
  ASSERT_EQ(rig.Read(), 1);
  EXPECT_EQ(rig.Code(), TIEC_NO_ERROR);
  EXPECT_TRUE(rig.MessagesOfType(MSG_FIFTH_FILE).empty());
  // Select and one chunk of the fifth file: 7 + 4 + 5 + 14 + 2.
  EXPECT_EQ(rig.card().Log().size(), 32u);
  EXPECT_TRUE(TextMatches(rig));

  rig.server().ClearLog();
  rig.server().AddFault(FinalFault(SamAction::kDrop, SamExchange::kMain));
  ASSERT_EQ(rig.Read(), 1);
  const auto image = rig.MessagesOfType(MSG_CARD_DATA);
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].data.size(), 1528u);
  EXPECT_TRUE(TextMatches(rig));
  EXPECT_TRUE(PhotoMatches(rig));
}

TEST(IdentityFiles, CardDataImageHoldsEveryFileAtItsPlace) {
  IdentityRig rig;
  rig.server().AddFault(FinalFault(SamAction::kDrop, SamExchange::kMain));
  ASSERT_EQ(rig.Read(), 1);
  const Bytes image = rig.MessagesOfType(MSG_CARD_DATA).at(0).data;
  ASSERT_EQ(image.size(), 2552u);
  const struct {
    uint16_t file;
    size_t offset;
  } places[] = {{0x6002, 0}, {0x6011, 32}, {0x6012, 248}, {0x6013, 504}, {0x6021, 1528}};
  for (const auto& p : places) {
    const Bytes content = rig.card().FileContent(p.file);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), image.begin() + static_cast<long>(p.offset)))
        << std::hex << p.file;
  }
  EXPECT_EQ(image[246], 0);
  EXPECT_EQ(image[247], 0);
}

// A failed file read: which code, whether the exchange goes on and how the call ends.
struct FileCase {
  const char* name;
  std::vector<IdCardFault> faults;
  bool loseFirstChunkSend;  // the forwarding of 6011's first chunk fails (status 38)
  int32_t result;
  int32_t code;
  size_t serverConnections;
};

const FileCase kFileCases[] = {
    // A chunk read fails: the exchange stops; the re-read fails the same way.
    {"SecondFileChunkFails", {ChunkFault(0x6011, 80, Action::kStatus)}, false, 0,
     TIEC_READ_SEND_SECOND_FILE, 1},
    {"ThirdFileChunkFails", {ChunkFault(0x6012, 160, Action::kStatus)}, false, 0,
     TIEC_READ_SEND_THIRD_FILE, 1},
    {"FourthFileChunkAllZero", {ChunkFault(0x6013, 160, Action::kZeroData)}, false, 0,
     TIEC_READ_SEND_FOURTH_FILE, 1},
    // Failing once only: the re-read gets the file and the card-data exchange succeeds.
    {"FourthFileChunkZeroOnce", {ChunkFault(0x6013, 160, Action::kZeroData, 1)}, false, 1,
     TIEC_NO_ERROR, 2},
    // A select fails while the status is 0: the exchange stops. For the second file the
    // status was cleared just before, so its failure always stops the exchange.
    {"SecondFileSelectFails", {SelectFails(0x6011, 1)}, false, 1, TIEC_NO_ERROR, 2},
    {"ThirdFileSelectFails", {SelectFails(0x6012, 1)}, false, 1, TIEC_NO_ERROR, 2},
    // With a chunk already lost on the way (38), a failed select lets the exchange go
    // on: the read succeeds with the code left, and the server's data show the gap.
    {"ThirdFileSelectFailsAfterLostChunk", {SelectFails(0x6012, 1)}, true, 1,
     TIEC_READ_SEND_THIRD_FILE, 1},
    {"FourthFileSelectFailsAfterLostChunk", {SelectFails(0x6013, 1)}, true, 1,
     TIEC_READ_SEND_FOURTH_FILE, 1},
    // The fifth file's read failing leaves no code; it is read again before card data.
    {"FifthFileChunkFailsOnce", {ChunkFault(0x6021, 400, Action::kStatus, 1)}, false, 1,
     TIEC_NO_ERROR, 1},
};

// A tick source that jumps past the link's watchdog at its second call after arming.
std::atomic<int> g_ticksUntilJump{-1};
uint32_t g_tickOffset = 0;
uint32_t JumpingTicks() {
  platform::SetTickSource(nullptr);
  const uint32_t now = platform::TickCount();
  platform::SetTickSource(&JumpingTicks);
  if (g_ticksUntilJump > 0 && --g_ticksUntilJump == 0) g_tickOffset += 5000;
  return now + g_tickOffset;
}

class FileReadTest : public ::testing::TestWithParam<FileCase> {
 protected:
  void TearDown() override {
    platform::SetTickSource(nullptr);
    g_ticksUntilJump = -1;
  }
};

TEST_P(FileReadTest, LeavesItsCodeAndGoesOnOrStops) {
  const FileCase& c = GetParam();
  IdentityRig rig;
  for (const IdCardFault& f : c.faults) rig.card().AddFault(f);
  if (c.loseFirstChunkSend) {
    // Callback 9 follows the read of 6011's first chunk; the send comes next.
    platform::SetTickSource(&JumpingTicks);
    CallbackProbe::onCall = [](int number) {
      if (number == 9) g_ticksUntilJump = 2;
    };
  }
  EXPECT_EQ(rig.Read(), c.result);
  EXPECT_EQ(rig.Code(), c.code);
  EXPECT_EQ(static_cast<size_t>(rig.server().Connections()), c.serverConnections);
  if (c.loseFirstChunkSend) {
    EXPECT_EQ(rig.MessagesOfType(MSG_SECOND_FILE).size(), 2u);
    EXPECT_FALSE(TextMatches(rig));  // the server pieced 6011 together without its start
  } else if (c.result == 1) {
    EXPECT_TRUE(TextMatches(rig));
    EXPECT_TRUE(PhotoMatches(rig));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileReadTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A send that the link's watchdog stops, after the card command numbered `afterCallback`.
struct SendCase {
  const char* name;
  int afterCallback;
  int32_t code;
  size_t messages;  // what reached the server
};

const SendCase kSendCases[] = {
    // The status query: no code, the preparation's 0 stays.
    {"QueryStatus", 4, TIEC_NO_ERROR, 0},
    {"InternalAuthenticateAnswer", 5, TIEC_SEND_INTERNAL_AUTHENTICATE, 2},
    {"Random", 6, TIEC_SEND_RANDOM, 3},
};

std::atomic<int> g_armAfter{0};

class SendFailureTest : public ::testing::TestWithParam<SendCase> {
 protected:
  void TearDown() override {
    platform::SetTickSource(nullptr);
    g_ticksUntilJump = -1;
  }
};

TEST_P(SendFailureTest, LeavesItsCodeAndEndsTheRead) {
  const SendCase& c = GetParam();
  IdentityRig rig;
  g_armAfter = c.afterCallback;
  platform::SetTickSource(&JumpingTicks);
  CallbackProbe::onCall = [](int number) {
    if (number == g_armAfter) g_ticksUntilJump = 2;
  };
  EXPECT_EQ(rig.Read(), 0);
  EXPECT_EQ(rig.Code(), c.code);
  EXPECT_EQ(rig.WaitForMessages(c.messages), c.messages);
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(&rig.result()), sizeof rig.result()));
}

INSTANTIATE_TEST_SUITE_P(Sends, SendFailureTest, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityFiles, ZeroChunkStopsTheFourthFileAndTheReReadFailsAtTheSamePlace) {
  IdentityRig rig;
  rig.card().AddFault(ChunkFault(0x6013, 160, Action::kZeroData));
  ASSERT_EQ(rig.Read(), 0);
  EXPECT_EQ(rig.Code(), TIEC_READ_SEND_FOURTH_FILE);
  // Main: 7 + 4 + 5 + select and 3 chunks of 6013; re-read: 4 + 5 + the same 4.
  const auto log = rig.card().Log();
  EXPECT_EQ(log.size(), 4u + 3u + 4u + 5u + 4u + 4u + 5u + 4u);
  EXPECT_EQ(rig.MessagesOfType(MSG_FOURTH_FILE).size(), 2u);
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(&rig.result()), sizeof rig.result()));
}

// Empty text in the main exchange with the fifth file stopped by a failed chunk (35): the
// files are read again, the re-read fails the same way, and the caller sees 27 still.
TEST(IdentityFinalData, EmptyTextKeepsItsCodeWhenTheReReadFails) {
  IdentityRig rig;
  rig.card().AddFault(ChunkFault(0x6021, 400, Action::kStatus));
  rig.server().AddFault(FinalFault(SamAction::kEmptyText, SamExchange::kMain));
  EXPECT_EQ(rig.Read(), 0);
  EXPECT_EQ(rig.Code(), TIEC_DATA_EMPTY);
  EXPECT_EQ(rig.server().Connections(), 1);
  // Main exchange: 44 less the seven chunks of 6021 after the failed one (at 400); the
  // re-read: 4 selects and 3 + 4 + 13 + 6 chunk reads.
  EXPECT_EQ(CallbackProbe::calls.load(), 37 + 30);
}

TEST(IdentityFinalData, ShortFinalDataGivesWhatItHoldsAndZerosTheRest) {
  const struct {
    size_t length;
    size_t text;
    size_t photo;
  } cases[] = {{500, 256, 230}, {100, 86, 0}, {1294, 256, 1024}, {270, 256, 0}};
  for (const auto& c : cases) {
    IdentityRig rig;
    rig.server().AddFault(FinalFault(SamAction::kResize, SamExchange::kAny, c.length));
    std::memset(&rig.result(), 0x33, sizeof rig.result());
    ASSERT_EQ(rig.Read(), 1) << c.length;
    const auto& identity = rig.card().settings().identity;
    EXPECT_TRUE(std::equal(identity.text.begin(), identity.text.begin() + static_cast<long>(c.text),
                           rig.result().cardText));
    EXPECT_TRUE(AllZero(rig.result().cardText + c.text, 256 - c.text)) << c.length;
    EXPECT_TRUE(std::equal(identity.photo.begin(), identity.photo.begin() + static_cast<long>(c.photo),
                           rig.result().cardPhoto));
    EXPECT_TRUE(AllZero(rig.result().cardPhoto + c.photo, 1024 - c.photo)) << c.length;
  }
}

TEST(IdentityFinalData, UnansweredFinalDataTimesOutAndCardDataFollows) {
  IdentityRig rig;
  rig.server().AddFault(FinalFault(SamAction::kSilent, SamExchange::kMain));
  ASSERT_EQ(rig.Read(1), 1);
  EXPECT_EQ(ExchangesSeen(rig), (std::vector<SamExchange>{SamExchange::kMain, SamExchange::kCardData}));
  EXPECT_TRUE(TextMatches(rig));
}

TEST(IdentityFirstFile, AnswerLongerThanTheDataAreaKeepsItsFirst64Bytes) {
  IdentityRig rig;
  IdCardFault f;
  f.ins = 0xB0;
  f.file = 0x6002;
  f.action = Action::kLongAnswer;
  f.answerLength = 70;
  rig.card().AddFault(f);
  ASSERT_EQ(rig.Read(), 0);
  const auto first = rig.MessagesOfType(MSG_FIRST_FILE);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].data, Bytes(64, 0x11));
  // The server derives the card key from that garbled first file: the card fails its check.
  EXPECT_EQ(rig.Code(), TIEC_RECEIVE_EXTERNAL_AUTHENTICATE);
}

TEST(IdentityFiles, ReReadRunsWhenTheFifthFileStoppedAndSendsTheWholeImage) {
  IdentityRig rig;
  rig.card().AddFault(ChunkFault(0x6021, 400, Action::kStatus, 1));
  rig.server().AddFault(FinalFault(SamAction::kDrop, SamExchange::kMain));
  ASSERT_EQ(rig.Read(), 1);
  EXPECT_EQ(rig.Code(), TIEC_NO_ERROR);
  // Main: 30 commands before 6021, then its select and six chunks, the sixth failing;
  // re-read 37; one internal authenticate.
  EXPECT_EQ(rig.card().Log().size(), 37u + 37u + 1u);
  EXPECT_EQ(rig.MessagesOfType(MSG_CARD_DATA).at(0).data.size(), 2552u);
  EXPECT_TRUE(TextMatches(rig));
}

}  // namespace
}  // namespace krdx::test
