// Faults on demand, as the host's error paths need them.
#include <gtest/gtest.h>

#include "sim/ReaderSim.h"
#include "tests/sim/HostFrames.h"

namespace krdx::sim {
namespace {

using simtest::Command;
using simtest::Decode;

// Injects faults into a ReaderSim and checks how the next answer is spoiled and that normal
// answers follow. A table pairs each fault with a check on the raw answer bytes and feeds one
// parameterised test; separate tests cover the delay hook, faults bound to a command code,
// clearing and the log. Ask frames commands with kKey, and Decode needs the same key to take the
// answer apart.
constexpr uint32_t kKey = 0x600DF00D;

Bytes Ask(ReaderSim& sim, uint8_t code = 31) {
  return sim.HandleFrame(Command(kKey, 5, code, {}));
}

// The check gets raw bytes because some faults leave nothing to decode: no answer is empty, zero
// length is a single byte. It is a plain function pointer, so the lambdas in the table cannot
// capture anything.
struct FaultCase {
  const char* what;
  Fault fault;
  void (*check)(const Bytes& answer);
};

class SimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFaults, NextAnswerIsSpoiledThenTheReaderRecovers) {
  ReaderSim sim;
  sim.InjectFault(GetParam().fault);
  EXPECT_EQ(sim.PendingFaults(), 1u);
  GetParam().check(Ask(sim));
  EXPECT_EQ(sim.PendingFaults(), 0u);
  // One fault spoils one answer, so this identical request must come back whole, with its 8 data
  // bytes.
  simtest::Answer after = Decode(Ask(sim), kKey);
  EXPECT_TRUE(after.complete && after.checksumOk);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.dataLength, 8);
}

const FaultCase kFaultCases[] = {
    {"bad checksum", Fault{FaultKind::kBadChecksum},
     [](const Bytes& answer) {
       simtest::Answer a = Decode(answer, kKey);
       EXPECT_TRUE(a.complete);
       EXPECT_FALSE(a.checksumOk);
     }},
    {"zero length", Fault{FaultKind::kZeroLength},
     [](const Bytes& answer) { EXPECT_EQ(answer, Bytes{0}); }},
    {"short answer", [] { Fault f{FaultKind::kShortAnswer}; f.withheld = 3; return f; }(),
     [](const Bytes& answer) {
       // Stops here on an empty answer, before answer[0] is read.
       ASSERT_FALSE(answer.empty());
       EXPECT_EQ(answer[0], 12);
       // The length byte does not count itself: 12 announces 13 bytes. Withholding 3 leaves 10
       // while the length byte still claims the full frame.
       EXPECT_EQ(answer.size(), 13u - 3u);
     }},
    {"status error with error byte 0", Fault{FaultKind::kStatusError, 0},
     [](const Bytes& answer) {
       simtest::Answer a = Decode(answer, kKey);
       EXPECT_TRUE(a.checksumOk);
       EXPECT_NE(a.status, 0);
       EXPECT_EQ(a.data, Bytes{0});
     }},
    {"status error with a chosen status", [] {
       Fault f{FaultKind::kStatusError, 0x6A};
       // The status is set apart from the error byte, which comes back as the only data byte.
       f.status = 0x80;
       return f;
     }(),
     [](const Bytes& answer) {
       simtest::Answer a = Decode(answer, kKey);
       EXPECT_EQ(a.status, 0x80);
       EXPECT_EQ(a.data, Bytes{0x6A});
     }},
    {"no answer", Fault{FaultKind::kNoAnswer},
     [](const Bytes& answer) { EXPECT_TRUE(answer.empty()); }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SimFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             // gtest accepts only letters, digits and underscores here, so "bad
                             // checksum" becomes bad_checksum. The cast matters because isalnum is
                             // undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(SimFaults, LateAnswerRunsTheDelayHookBeforeAnswering) {
  ReaderSim sim;
  std::vector<uint32_t> delays;
  sim.SetDelayHook([&](uint32_t ms) { delays.push_back(ms); });
  Fault late{FaultKind::kLateAnswer};
  late.delayMs = 3001;
  sim.InjectFault(late);
  simtest::Answer a = Decode(Ask(sim), kKey);
  EXPECT_EQ(delays, std::vector<uint32_t>{3001});
  EXPECT_TRUE(a.checksumOk);
  EXPECT_EQ(a.status, 0);
  Ask(sim);
  // Still one entry: the delay was used up by the first answer.
  EXPECT_EQ(delays.size(), 1u);
}

TEST(SimFaults, CodeBoundFaultsWaitForTheirCommandAndQueueInOrder) {
  ReaderSim sim;
  Fault onDeviceNo{FaultKind::kStatusError, 0x21};
  onDeviceNo.onlyCode = 31;
  sim.InjectFault(onDeviceNo);
  sim.InjectFault(Fault{FaultKind::kStatusError, 0x22});
  // The beep takes the second fault; the device number the first.
  EXPECT_EQ(Decode(sim.HandleFrame(Command(kKey, 0, 11, {1, 0})), kKey).data, Bytes{0x22});
  EXPECT_EQ(Decode(Ask(sim, 31), kKey).data, Bytes{0x21});
  EXPECT_EQ(Decode(Ask(sim, 31), kKey).status, 0);
  sim.InjectFault(Fault{FaultKind::kNoAnswer});
  // Without this, the queued kNoAnswer would leave the next answer empty.
  sim.ClearFaults();
  EXPECT_FALSE(Ask(sim).empty());
}

TEST(SimFaults, LogRecordsWhatWasSent) {
  ReaderSim sim;
  sim.InjectFault(Fault{FaultKind::kNoAnswer});
  Ask(sim);
  // The log holds the answer as sent, after the fault, and a command left unanswered still has its
  // entry.
  EXPECT_TRUE(sim.Log().back().answer.empty());
  sim.InjectFault(Fault{FaultKind::kZeroLength});
  Ask(sim);
  EXPECT_EQ(sim.Log().back().answer, Bytes{0});
}

}  // namespace
}  // namespace krdx::sim
