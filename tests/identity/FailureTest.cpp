// Every step of the identity read that can fail, with the code it leaves and what the
// caller's record holds afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "identity/IdentityErrors.h"
#include "identity/ServerLink.h"
#include "tests/identity/IdentityRig.h"

namespace krdx::test {
namespace {

using sim::IdCardFault;
using sim::SamAction;
using sim::SamExchange;
using sim::SamFault;
using Action = IdCardFault::Action;

// The state the record must be in after the read. kUntouched compares it with a snapshot of its
// fill pattern and also requires that no message reached the server; kZero wants every byte
// cleared and at most one connection; kFilled looks no further than the first two text bytes.
enum class Record { kUntouched, kZero, kFilled };

// Rows are filled by position, so member order matters: a row that checks callbacks must spell out
// locked as well, and a row that stops after record gets both defaults.
struct FailureCase {
  const char* name;
  std::function<void(IdentityRig&)> arrange;
  int32_t result;
  int32_t code;
  Record record;
  // Goes into the server settings before the rig exists. The module key and unlock rows set it;
  // the others run against a server that starts unlocked.
  bool locked = false;
  // The -1 default skips the check, because 0 is a real expectation: NoCard must end before the
  // first card command.
  int callbacks = -1;  // identity callback calls, when checked
};

// Rows for commands not tied to a file leave file and offset at -1. A skip of 1 lets the first
// matching command through, which is how SecondChallengeFails spares the preparation's challenge
// and hits the later one. The answer length is no parameter, so a kLongAnswer case sets it on the
// returned fault.
IdCardFault CardFault(uint8_t ins, Action action, int file = -1, int offset = -1, int skip = 0) {
  IdCardFault f;
  f.ins = ins;
  f.action = action;
  f.file = file;
  f.offset = offset;
  f.skip = skip;
  return f;
}

IdCardFault CardStatus(uint8_t ins, uint16_t sw, int file = -1, int offset = -1, int skip = 0) {
  IdCardFault f = CardFault(ins, Action::kStatus, file, offset, skip);
  f.statusWord = sw;
  return f;
}

// The length matters to the kResize rows and stays 0 elsewhere. No row here names an exchange, so
// these faults use kAny.
SamFault ServerFault(int type, SamAction action, size_t length = 0,
                     SamExchange exchange = SamExchange::kAny) {
  SamFault f;
  f.onType = type;
  f.action = action;
  f.length = length;
  f.exchange = exchange;
  return f;
}

// Rows follow the order of the read: card preparation, server status and unlock, first file, then
// the two authentications. The expected record changes from kUntouched to kZero at the status
// query, because the record is cleared once the preparation has succeeded. A new row's record
// state therefore depends on where its step falls.
const FailureCase kCases[] = {
    {"NoCard", [](IdentityRig& r) { r.reader().RemoveCard(); }, 0, TIEC_REQUESTB,
     Record::kUntouched, false, 0},
    {"CardNumberSilent", [](IdentityRig& r) { r.card().AddFault(CardFault(0x36, Action::kSilent)); },
     0, TIEC_GET_NO, Record::kUntouched, false, 1},
    {"CardNumberStatus", [](IdentityRig& r) { r.card().AddFault(CardStatus(0x36, 0x6A82)); }, 0,
     TIEC_GET_NO_RESULT, Record::kUntouched},
    {"CardNumberTooLong",
     [](IdentityRig& r) {
       IdCardFault f = CardFault(0x36, Action::kLongAnswer);
       f.answerLength = 31;  // 33 bytes with the status word
       r.card().AddFault(f);
     },
     0, TIEC_GET_NO_OTHER, Record::kUntouched},
    {"ChallengeSilent", [](IdentityRig& r) { r.card().AddFault(CardFault(0x84, Action::kSilent)); },
     0, TIEC_GET_RANDOM, Record::kUntouched, false, 2},
    {"ChallengeStatus", [](IdentityRig& r) { r.card().AddFault(CardStatus(0x84, 0x6700)); }, 0,
     TIEC_GET_RANDOM_RESULT, Record::kUntouched},
    {"SelectFirstSilent",
     [](IdentityRig& r) { r.card().AddFault(CardFault(0xA4, Action::kSilent, 0x6002)); }, 0,
     TIEC_SELECT_FIRST_FILE, Record::kUntouched},
    {"SelectFirstStatus", [](IdentityRig& r) { r.card().AddFault(CardStatus(0xA4, 0x6A82, 0x6002)); },
     0, TIEC_SELECT_FIRST_FILE_RESULT, Record::kUntouched},
    {"ReadFirstSilent",
     [](IdentityRig& r) { r.card().AddFault(CardFault(0xB0, Action::kSilent, 0x6002)); }, 0,
     TIEC_READ_FIRST_FILE, Record::kUntouched},
    {"ReadFirstStatus", [](IdentityRig& r) { r.card().AddFault(CardStatus(0xB0, 0x6B00, 0x6002)); },
     0, TIEC_READ_FIRST_FILE_RESULT, Record::kUntouched},
    {"StatusQueryUnanswered",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_QUERY_PSAM_STATUS, SamAction::kSilent)); },
     0, TIEC_QUERY_PSAM_STATUS, Record::kZero},
    {"StatusQueryDropped",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_QUERY_PSAM_STATUS, SamAction::kDrop)); },
     0, TIEC_QUERY_PSAM_STATUS, Record::kZero},
    {"StatusQueryEmptyReply",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_QUERY_PSAM_STATUS, SamAction::kEmpty)); },
     0, TIEC_QUERY_PSAM_STATUS, Record::kZero},
    {"StatusQueryBadStatusFrame",
     [](IdentityRig& r) {
       r.server().AddFault(ServerFault(MSG_QUERY_PSAM_STATUS, SamAction::kBadStatusFrame));
     },
     0, TIEC_QUERY_PSAM_STATUS, Record::kZero},
    {"StatusQueryGoodStatusFrameGoesOn",  // byte 0 is AA: not locked
     [](IdentityRig& r) {
       r.server().AddFault(ServerFault(MSG_QUERY_PSAM_STATUS, SamAction::kGoodStatusFrame));
     },
     1, TIEC_NO_ERROR, Record::kFilled},
    {"ModuleKeyDropped",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_GET_PSAM_MFKEY, SamAction::kDrop)); },
     0, TIEC_QUERY_PSAM_STATUS, Record::kZero, true},
    {"ModuleKeyShort",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_GET_PSAM_MFKEY, SamAction::kResize, 23)); },
     0, TIEC_GET_PSAM_MFKEY, Record::kZero, true},
    {"UnlockReplyTwoBytes",
     [](IdentityRig& r) {
       // A wrong length, a zero byte and a dropped connection all leave the same unlock code. The
       // module key step differs: a short reply has its own code, while a drop there leaves
       // TIEC_QUERY_PSAM_STATUS.
       r.server().AddFault(ServerFault(MSG_PROCESS_PSAM_VERIFY_LOCK_DATA, SamAction::kResize, 2));
     },
     0, TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA, Record::kZero, true},
    {"UnlockRefused",
     [](IdentityRig& r) {
       r.server().AddFault(ServerFault(MSG_PROCESS_PSAM_VERIFY_LOCK_DATA, SamAction::kZeroByte));
     },
     0, TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA, Record::kZero, true},
    {"UnlockDropped",
     [](IdentityRig& r) {
       r.server().AddFault(ServerFault(MSG_PROCESS_PSAM_VERIFY_LOCK_DATA, SamAction::kDrop));
     },
     0, TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA, Record::kZero, true},
    {"FirstFileBusy",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_FIRST_FILE, SamAction::kBusy)); }, 0,
     TIEC_SAMV_BUSY, Record::kZero},
    {"FirstFileDropped",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_FIRST_FILE, SamAction::kDrop)); }, 0,
     TIEC_RECEIVE_INTERNAL_AUTHENTICATE, Record::kZero},
    {"FirstFileBadStatusFrame",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_FIRST_FILE, SamAction::kBadStatusFrame)); },
     0, TIEC_RECEIVE_INTERNAL_AUTHENTICATE, Record::kZero},
    {"FirstFileReplyTooLongForACommand",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_FIRST_FILE, SamAction::kResize, 53)); },
     0, TIEC_RECEIVE_INTERNAL_AUTHENTICATE, Record::kZero},
    {"FirstFileGoodStatusFrameIsNoCardCommand",
     [](IdentityRig& r) {
       // A good status frame passes the receive step and fails when it is used as a card command,
       // hence the EXEC code. The bad frame above is already turned down on receipt and leaves the
       // RECEIVE code.
       r.server().AddFault(ServerFault(MSG_FIRST_FILE, SamAction::kGoodStatusFrame));
     },
     0, TIEC_EXEC_INTERNAL_AUTHENTICATE, Record::kZero},
    {"FirstFileEmptyReply",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_FIRST_FILE, SamAction::kEmpty)); }, 0,
     TIEC_EXEC_INTERNAL_AUTHENTICATE, Record::kZero, false, 5},
    {"InternalAuthenticateSilent",
     [](IdentityRig& r) { r.card().AddFault(CardFault(0x88, Action::kSilent)); }, 0,
     TIEC_EXEC_INTERNAL_AUTHENTICATE, Record::kZero},
    {"SecondChallengeFails",
     [](IdentityRig& r) { r.card().AddFault(CardStatus(0x84, 0x6A86, -1, -1, 1)); }, 0,
     TIEC_EXEC_GET_RANDOM, Record::kZero},
    {"RandomDropped",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_RANDOM, SamAction::kDrop)); }, 0,
     TIEC_RECEIVE_EXTERNAL_AUTHENTICATE, Record::kZero},
    {"RandomEmptyReply",
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_RANDOM, SamAction::kEmpty)); }, 0,
     TIEC_EXEC_EXTERNAL_AUTHENTICATE, Record::kZero, false, 7},
    {"RandomBusyTypeIsNotExamined",  // type 50 counts only after 71, 62 and 63
     [](IdentityRig& r) { r.server().AddFault(ServerFault(MSG_RANDOM, SamAction::kBusy)); }, 0,
     TIEC_EXEC_EXTERNAL_AUTHENTICATE, Record::kZero, false, 7},
    {"ExternalAuthenticateRefused",
     [](IdentityRig& r) { r.card().AddFault(CardStatus(0x82, 0x6300)); }, 0,
     TIEC_EXEC_EXTERNAL_AUTHENTICATE, Record::kZero},
    {"WrongIssuerKeyOnTheServer",  // the card's answer fails the check, the server hangs up
     [](IdentityRig& r) { (void)r; }, 0, TIEC_RECEIVE_EXTERNAL_AUTHENTICATE, Record::kZero},
};

// Holds no state: each case builds its own rig in the test body, so faults and logs can't leak
// from one row to the next.
class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, LeavesItsCodeAndRecordState) {
  const FailureCase& c = GetParam();
  sim::SamServerSettings server;
  server.locked = c.locked;
  // The server takes its key when the rig is built, before arrange can run, so this row is picked
  // out by name and its lambda does nothing. Renaming the row without changing this string would
  // leave the key correct and the expected failure would not occur.
  if (std::string(c.name) == "WrongIssuerKeyOnTheServer") server.issuerKey[0] ^= 0x80;  // not a parity bit
  IdentityRig rig({}, server);
  c.arrange(rig);
  // The fill must not be zero, or an untouched record and a cleared one would look alike. It has
  // to precede both the snapshot and the read.
  std::memset(&rig.result(), 0xA5, sizeof rig.result());
  IdentityResult before = rig.result();

  EXPECT_EQ(rig.Read(), c.result);
  EXPECT_EQ(rig.Code(), c.code);
  // The callback follows every card command, also one the card never saw (an empty
  // command from the server).
  if (c.callbacks >= 0) {
    // The preparation makes four calls: card number, challenge, select and read of 0x6002.
    // Internal authenticate is the fifth, the second challenge the sixth and external authenticate
    // the seventh, so FirstFileEmptyReply expects 5 and RandomEmptyReply 7.
    EXPECT_EQ(CallbackProbe::calls.load(), c.callbacks);
  }
  switch (c.record) {
    case Record::kUntouched:
      EXPECT_EQ(std::memcmp(&rig.result(), &before, sizeof before), 0);
      // The preparation talks to the card alone, so a failure there must leave the server without
      // a single message.
      EXPECT_TRUE(rig.server().Received().empty());
      break;
    case Record::kZero:
      EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(&rig.result()), sizeof rig.result()));
      // A failure before the protected files: no shorter exchange follows.
      EXPECT_LE(rig.server().Connections(), 1);
      break;
    case Record::kFilled:
      // An empty text is one whose first two bytes are zero, so this pair is enough to show that
      // text arrived; it doesn't prove the content right.
      EXPECT_FALSE(AllZero(rig.result().cardText, 2));
      break;
  }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores, or googletest rejects it.
INSTANTIATE_TEST_SUITE_P(Steps, FailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first read fails on purpose to leave TIEC_REQUESTB behind. On a fresh rig, a code that was
// kept could not be told from one reset to no error.
TEST(IdentityRefusal, MissingAddressOrPortZeroSendsNothingAndKeepsTheCode) {
  IdentityRig rig;
  rig.reader().RemoveCard();
  ASSERT_EQ(rig.Read(), 0);
  ASSERT_EQ(rig.Code(), TIEC_REQUESTB);
  // Drops the entries of the first read, so that an empty log later proves the two refused calls
  // never reached the reader.
  rig.reader().ClearLog();
  std::memset(&rig.result(), 0x5A, sizeof rig.result());
  EXPECT_EQ(rig.ReadAt(nullptr, rig.server().Port()), 0);
  EXPECT_EQ(rig.ReadAt("127.0.0.1", 0), 0);
  EXPECT_EQ(rig.Code(), TIEC_REQUESTB);
  EXPECT_TRUE(rig.reader().Log().empty());
  EXPECT_EQ(rig.result().cardText[0], 0x5A);
}

// Unlike a null address, which is refused before any work, a host name is found out late: the card
// has been prepared and the record wiped, but no connection is tried.
TEST(IdentityRefusal, HostNameIsRefusedAfterThePreparationWithTheRecordCleared) {
  IdentityRig rig;
  std::memset(&rig.result(), 0x5A, sizeof rig.result());
  EXPECT_EQ(rig.ReadAt("localhost", rig.server().Port()), 0);
  EXPECT_EQ(rig.Code(), TIEC_IPADDRESS);
  // Card number, challenge, select and read of the first file: the whole preparation ran.
  EXPECT_EQ(rig.card().Log().size(), 4u);
  EXPECT_EQ(rig.server().Connections(), 0);
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(&rig.result()), sizeof rig.result()));
}

TEST(IdentityRefusal, NoServerListeningGivesConnectCode) {
  IdentityRig rig;
  // Taken while the server still runs, so the read aims at a port whose listener has just gone.
  const uint16_t port = rig.server().Port();
  rig.server().Stop();
  EXPECT_EQ(rig.ReadAt("127.0.0.1", port), 0);
  EXPECT_EQ(rig.Code(), TIEC_CONNECT_SERVER);
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(&rig.result()), sizeof rig.result()));
}

TEST(IdentityRefusal, PortOutsideTheTcpRangeGivesConnectCodeAndReachesNoServer) {
  IdentityRig rig;
  const int32_t port = rig.server().Port();
  // Cut to 16 bits these would be the server's own port.
  for (const int32_t wrapped : {port + 65536, port - 65536}) {
    SCOPED_TRACE(wrapped);
    EXPECT_EQ(rig.ReadAt("127.0.0.1", wrapped), 0);
    EXPECT_EQ(rig.Code(), TIEC_CONNECT_SERVER);
    EXPECT_EQ(rig.server().Connections(), 0);
  }
}

// The return value is 0 while the code still says no error, so a caller can't detect this failure
// from the code alone. The API is called directly because the rig's own read helpers take no
// record argument.
TEST(IdentityRefusal, MissingRecordEndsTheReadWithoutCode) {
  IdentityRig rig;
  EXPECT_EQ(KRDXGetTwoIdInfoByPsamServer(rig.handle(), "127.0.0.1", rig.server().Port(), nullptr, 1),
            0);
  EXPECT_EQ(rig.Code(), TIEC_NO_ERROR);
  EXPECT_EQ(rig.server().Connections(), 0);
}

}  // namespace
}  // namespace krdx::test
