// The security-module server failing at each message of the main exchange in turn:
// hanging up on receipt, or going silent. Before the protected files each ends the read
// with the step's code and a cleared record; from the files on, the shorter card-data
// exchange takes over on a new connection and the read succeeds. Every silent wait is
// bounded by its time-out, and the call returns within the sum of the waits it makes.
#include <ostream>
#include <string>

#include "identity/IdentityErrors.h"
#include "identity/IdentityRead.h"
#include "identity/ServerLink.h"
#include "reader/FrameConstants.h"
#include "tests/faults/FaultRig.h"

namespace krdx::faults {
namespace {

using sim::SamAction;
using sim::SamExchange;

// Slack on top of the time-outs a call waits out: the rest of the read.
constexpr int64_t kSlackMs = 2000;
constexpr int32_t kReadTimeoutSeconds = 1;

struct ServerCase {
  const char* name;
  int onType;  // message type, or sim::kFinalDataReply
  bool locked;
  int32_t result;
  int32_t code;
  RecordState record;
  int connections;  // connections that sent something
};
// Printed by name: the raw bytes gtest would print include padding.
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

sim::SamFault MainFault(int type, SamAction action) {
  sim::SamFault f;
  f.onType = type;
  f.action = action;
  f.exchange = SamExchange::kMain;
  f.occurrence = 1;  // the first such message only
  return f;
}

// Every message the library sends in the main exchange, in order (68 and 69 only to a
// locked module; 5 to 8 are the protected files' first chunks; then the final data).
const ServerCase kDropCases[] = {
    {"Status", MSG_QUERY_PSAM_STATUS, false, 0, TIEC_QUERY_PSAM_STATUS, RecordState::kZero, 1},
    {"ModuleKey", MSG_GET_PSAM_MFKEY, true, 0, TIEC_QUERY_PSAM_STATUS, RecordState::kZero, 1},
    {"Unlock", MSG_PROCESS_PSAM_VERIFY_LOCK_DATA, true, 0, TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA,
     RecordState::kZero, 1},
    {"FirstFile", MSG_FIRST_FILE, false, 0, TIEC_RECEIVE_INTERNAL_AUTHENTICATE, RecordState::kZero, 1},
    {"CardsAnswer", MSG_INTERNAL_AUTHENTICATE, false, 0, TIEC_RECEIVE_EXTERNAL_AUTHENTICATE,
     RecordState::kZero, 1},
    {"CardsChallenge", MSG_RANDOM, false, 0, TIEC_RECEIVE_EXTERNAL_AUTHENTICATE, RecordState::kZero, 1},
    {"SecondFile", MSG_SECOND_FILE, false, 1, TIEC_NO_ERROR, RecordState::kFilled, 2},
    {"ThirdFile", MSG_THIRD_FILE, false, 1, TIEC_NO_ERROR, RecordState::kFilled, 2},
    {"FourthFile", MSG_FOURTH_FILE, false, 1, TIEC_NO_ERROR, RecordState::kFilled, 2},
    {"FifthFile", MSG_FIFTH_FILE, false, 1, TIEC_NO_ERROR, RecordState::kFilled, 2},
    {"FinalData", sim::kFinalDataReply, false, 1, TIEC_NO_ERROR, RecordState::kFilled, 2},
};

std::string CaseName(const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; }

class ServerDrops : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerDrops, AtEachMessageOfTheMainExchange) {
  const ServerCase& c = GetParam();
  FaultRig::Options options;
  options.server.locked = c.locked;
  FaultRig rig(options);
  rig.server().AddFault(MainFault(c.onType, SamAction::kDrop));
  const IdentityResult before = rig.result();
  int32_t result = -1;
  const int64_t ms = MillisecondsOf([&] { result = rig.Read(kReadTimeoutSeconds); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(rig.Code(), c.code);
  ExpectRecord(rig.result(), before, c.record);
  EXPECT_EQ(rig.server().Connections(), c.connections);
  if (c.connections == 2) {
    // The second connection is the card-data exchange.
    EXPECT_EQ(rig.server().Received().back().exchange, SamExchange::kCardData);
  }
  EXPECT_LT(ms, kSlackMs);  // a hang-up is seen at once, no time-out runs
}

INSTANTIATE_TEST_SUITE_P(Messages, ServerDrops, ::testing::ValuesIn(kDropCases), CaseName);

struct SilentCase {
  const char* name;
  sim::SamFault fault;
  bool locked;
  int32_t result;
  int32_t code;
  RecordState record;
  int64_t waitsMs;  // the time-outs the call runs into
};
// Printed by name: the raw bytes gtest would print include padding.
void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

sim::SamFault Silent(int type, SamExchange exchange = SamExchange::kMain, int occurrence = 1) {
  sim::SamFault f = MainFault(type, SamAction::kSilent);
  f.exchange = exchange;
  f.occurrence = occurrence;
  return f;
}

constexpr int64_t kMainWaitMs = kReadTimeoutSeconds * 1000;
constexpr int64_t kShortWaitMs = kShortExchangeTimeoutSeconds * 1000;

const SilentCase kSilentCases[] = {
    {"Status", Silent(MSG_QUERY_PSAM_STATUS), false, 0, TIEC_QUERY_PSAM_STATUS,
     RecordState::kZero, kMainWaitMs},
    {"ModuleKey", Silent(MSG_GET_PSAM_MFKEY), true, 0, TIEC_QUERY_PSAM_STATUS, RecordState::kZero,
     kMainWaitMs},
    {"Unlock", Silent(MSG_PROCESS_PSAM_VERIFY_LOCK_DATA), true, 0,
     TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA, RecordState::kZero, kMainWaitMs},
    {"FirstFile", Silent(MSG_FIRST_FILE), false, 0, TIEC_RECEIVE_INTERNAL_AUTHENTICATE,
     RecordState::kZero, kMainWaitMs},
    {"CardsChallenge", Silent(MSG_RANDOM), false, 0, TIEC_RECEIVE_EXTERNAL_AUTHENTICATE,
     RecordState::kZero, kMainWaitMs},
    // The main exchange's final data never comes: the card-data exchange brings it.
    {"FinalData", Silent(sim::kFinalDataReply), false, 1, TIEC_NO_ERROR, RecordState::kFilled,
     kMainWaitMs},
    // No exchange ever brings it: three time-outs, then the last data's code.
    {"FinalDataOfEveryExchange", Silent(sim::kFinalDataReply, SamExchange::kAny, 0), false, 0,
     TIEC_RECEIVE_LAST_DATA, RecordState::kZero, kMainWaitMs + 2 * kShortWaitMs},
};

class ServerSilent : public ::testing::TestWithParam<SilentCase> {};

TEST_P(ServerSilent, EachWaitEndsWithItsTimeOut) {
  const SilentCase& c = GetParam();
  FaultRig::Options options;
  options.server.locked = c.locked;
  FaultRig rig(options);
  rig.server().AddFault(c.fault);
  const IdentityResult before = rig.result();
  int32_t result = -1;
  const int64_t ms = MillisecondsOf([&] { result = rig.Read(kReadTimeoutSeconds); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(rig.Code(), c.code);
  ExpectRecord(rig.result(), before, c.record);
  EXPECT_GE(ms, c.waitsMs - 100);  // it did wait (less a clock tick)...
  EXPECT_LT(ms, c.waitsMs + kSlackMs);  // ...and no longer than its time-outs
}

INSTANTIATE_TEST_SUITE_P(Replies, ServerSilent, ::testing::ValuesIn(kSilentCases),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                           return std::string(info.param.name);
                         });

// The reader going silent on the TCP link: the card command waits the link's time-out,
// the read stops with the step's code, the record untouched (still in the preparation).
TEST(ReaderSilent, CardNumberUnansweredOverTcpEndsWithinTheLinkTimeOut) {
  FaultRig::Options options;
  options.route = ReaderRoute::kTcp;
  options.readerLinkTimeout = 1;
  FaultRig rig(options);
  sim::Fault fault;
  fault.kind = sim::FaultKind::kNoAnswer;
  fault.onlyCode = kCmdCardTransfer;
  rig.reader().InjectFault(fault);
  const IdentityResult before = rig.result();
  int32_t result = -1;
  const int64_t ms = MillisecondsOf([&] { result = rig.Read(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rig.Code(), TIEC_GET_NO);
  EXPECT_EQ(KRDXGetErrorCode(rig.handle()), 3);  // nothing came
  ExpectRecord(rig.result(), before, RecordState::kUntouched);
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 1000 + kSlackMs);
  EXPECT_TRUE(rig.server().Received().empty());
}

}  // namespace
}  // namespace krdx::faults
