// The reader going away in the middle of an identity read: its TCP connection closed
// after the n-th card command, or its process killed. Each read ends with the code of the
// step that lost the reader and the record in that step's state; losing the reader while
// the optional fifth file is read still gives the whole read, as the server's data came.
#include <signal.h>

#include <ostream>
#include <string>

#include "identity/IdentityErrors.h"
#include "tests/cli/Process.cpp"  // the CLI tests' child-process helper
#include "tests/faults/FaultRig.h"

namespace krdx::faults {
namespace {

struct GoneCase {
  const char* name;
  int afterCallback;  // the reader goes once the n-th card command has been answered
  int32_t result;
  int32_t code;
  RecordState record;
};
// Printed by name: the raw bytes gtest would print include padding.
void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }

// Callback 1 follows the card number, 2 the challenge, 3 the first file's select, 4 its
// read, 5 the internal authenticate, 6 the second challenge, 7 the external authenticate;
// then the protected files' selects and chunks.
const GoneCase kGoneCases[] = {
    {"AfterCardNumber", 1, 0, TIEC_GET_RANDOM, RecordState::kUntouched},
    {"AfterFirstFileSelect", 3, 0, TIEC_READ_FIRST_FILE, RecordState::kUntouched},
    {"BeforeInternalAuthenticate", 4, 0, TIEC_EXEC_INTERNAL_AUTHENTICATE, RecordState::kZero},
    {"BeforeSecondChallenge", 5, 0, TIEC_EXEC_GET_RANDOM, RecordState::kZero},
    {"BeforeExternalAuthenticate", 6, 0, TIEC_EXEC_EXTERNAL_AUTHENTICATE, RecordState::kZero},
    {"InTheSecondFile", 8, 0, TIEC_READ_SEND_SECOND_FILE, RecordState::kZero},
    {"InTheThirdFile", 12, 0, TIEC_READ_SEND_THIRD_FILE, RecordState::kZero},
    {"InTheFourthFile", 20, 0, TIEC_READ_SEND_FOURTH_FILE, RecordState::kZero},
    {"InTheFifthFile", 30, 1, TIEC_NO_ERROR, RecordState::kFilled},
};

class ConnectionClosed : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ConnectionClosed, EndsTheReadAtThatStep) {
  const GoneCase& c = GetParam();
  FaultRig::Options options;
  options.route = ReaderRoute::kTcp;
  FaultRig rig(options);
  const IdentityResult before = rig.result();
  Callback::onCall = [&](int n) {
    if (n == c.afterCallback) rig.StopReaderServer();
  };
  EXPECT_EQ(rig.Read(), c.result);
  EXPECT_EQ(rig.Code(), c.code);
  ExpectRecord(rig.result(), before, c.record);
  // No command reached the reader after it went: the log ends with the last one answered
  // (the callback also follows the failed command, hence the + 1).
  EXPECT_LE(Callback::calls.load(), static_cast<int>(rig.reader().Log().size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, ConnectionClosed, ::testing::ValuesIn(kGoneCases),
                         [](const ::testing::TestParamInfo<GoneCase>& info) {
                           return std::string(info.param.name);
                         });

// The reader as a program of its own, killed outright in the middle of the second file.
TEST(ReaderProcessKilled, MidReadGivesTheFileCodeAndAZeroRecordThenNoReader) {
  const std::string program = std::string(KRDX_BINARY_DIR) + "/sim/krdx-sim";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
  krdx::test::Background sim(program, {"--port", "0", "--card", "id"});
  const std::string line = sim.ReadLine();
  ASSERT_NE(line.find(':'), std::string::npos) << line;
  FaultRig::Options options;
  options.route = ReaderRoute::kExternal;
  options.externalReaderPort = static_cast<uint16_t>(std::stoi(line.substr(line.find(':') + 1)));
  FaultRig rig(options);
  const IdentityResult before = rig.result();
  Callback::onCall = [&](int n) {
    if (n == 8) {
      sim.Kill(SIGKILL);
      sim.Wait();
    }
  };
  EXPECT_EQ(rig.Read(), 0);
  EXPECT_EQ(rig.Code(), TIEC_READ_SEND_SECOND_FILE);
  ExpectRecord(rig.result(), before, RecordState::kZero);

  // With the reader gone for good, the next read fails at its first command and leaves
  // the caller's record as it was.
  std::memset(&rig.result(), 0x5A, sizeof rig.result());
  const IdentityResult again = rig.result();
  EXPECT_EQ(rig.Read(), 0);
  EXPECT_EQ(rig.Code(), TIEC_REQUESTB);
  ExpectRecord(rig.result(), again, RecordState::kUntouched);
  // The command could not even be sent: the code each command starts with stays.
  EXPECT_EQ(KRDXGetErrorCode(rig.handle()), 1);
}

}  // namespace
}  // namespace krdx::faults
