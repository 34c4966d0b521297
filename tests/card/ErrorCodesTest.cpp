// What the host reads from KRDXGetErrorCode after each kind of answer, end to end over
// both routes, and the reader's sequence numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/Clock.h"
#include "tests/card/SimReader.h"

namespace krdx::testing {
namespace {

// Injects faults into the simulated reader and checks the code the host then reads. The code is 1
// while a command is under way and stays so if the frame never leaves or the wait expires; a good
// answer sets 0, and a failing one sets a library code or the reader's own byte. The simulator's
// log shows the sequence number each command carried.
struct FaultCase {
  const char* name;
  sim::Fault fault;
  int32_t errorCode;
};

// The byte is the code the host should read back; the status value can vary without changing that.
sim::Fault StatusError(uint8_t byte, uint8_t status = sim::kStatusFailure) {
  sim::Fault f{sim::FaultKind::kStatusError, byte};
  f.status = status;
  return f;
}

// Broken or absent answers give the library's codes 3, 4 and 5, while a status error passes on the
// reader's byte. That byte may be 0, so a call can fail with code 0: the return value decides, not
// the code.
const FaultCase kFaultCases[] = {
    {"BadChecksum", {sim::FaultKind::kBadChecksum}, 5},
    {"LengthByteZero", {sim::FaultKind::kZeroLength}, 4},
    {"ShortAnswer", {sim::FaultKind::kShortAnswer}, 3},
    {"NoAnswer", {sim::FaultKind::kNoAnswer}, 3},
    {"ReaderErrorByte", StatusError(0x2C), 0x2C},
    {"ReaderErrorByteZero", StatusError(0x00), 0},
    {"OtherStatusValue", StatusError(0x33, 0xFE), 0x33},
};

class ErrorCodeTest : public BothRoutes {};

TEST_P(ErrorCodeTest, FaultsGiveTheirCodesAndTheLinkRecovers) {
  sim().PlaceCard(std::make_shared<sim::TypeACard>(0x0004, Bytes{1, 2, 3, 4}, 0x08));
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    // A fault lasts for one exchange, which is why the second Request in the round succeeds.
    sim().InjectFault(c.fault);
    CardParamBlock block = MarkedBlock();
    const CardParamBlock before = block;
    EXPECT_EQ(0, KRDXRequest(handle, 0x26, &block));
    EXPECT_EQ(c.errorCode, KRDXGetErrorCode(handle));
    EXPECT_EQ(0, std::memcmp(&before, &block, sizeof block));

    // The next command on the same link works (over TCP the short answer's missing
    // bytes never come, so the stream stays in step).
    block = ZeroBlock();
    EXPECT_EQ(1, KRDXRequest(handle, 0x26, &block));
    EXPECT_EQ(0, KRDXGetErrorCode(handle));
    EXPECT_EQ(4u, block.cardType);
  }
}

TEST(ErrorCodePipe, RefusedSendLeavesOne) {
  sim::ReaderSim simulator;
  sim::TransferAdapter adapter(simulator);
  const KRDX_HANDLE handle = adapter.Open();
  ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  adapter.RefuseNextSend();
  EXPECT_EQ(0, KRDXBeep(handle, 1));
  EXPECT_EQ(1, KRDXGetErrorCode(handle)) << "the frame never left: the 1 stays";
  EXPECT_TRUE(simulator.Log().empty());
  EXPECT_EQ(1, KRDXBeep(handle, 1));
  KRDXCloseDevice(handle);
}

TEST_P(ErrorCodeTest, SequenceNumberComesFromTheAnswer) {
  ASSERT_EQ(1, KRDXBeep(handle, 1));
  // Changes the answer to the second beep, so the third beep is the first to carry 0x77.
  sim().ForceNextAnswerSequence(0x77);
  ASSERT_EQ(1, KRDXBeep(handle, 2));
  ASSERT_EQ(1, KRDXBeep(handle, 3));
  ASSERT_EQ(1, KRDXBeep(handle, 4));
  const auto log = sim().Log();
  ASSERT_EQ(4u, log.size());
  EXPECT_EQ(0, log[0].sequence) << "a new reader starts at 0";
  EXPECT_EQ(1, log[1].sequence) << "the reader answered 0 + 1";
  EXPECT_EQ(0x77, log[2].sequence) << "taken from the forced answer";
  EXPECT_EQ(0x78, log[3].sequence);
}

TEST_P(ErrorCodeTest, BadChecksumStillCountsTheSequence) {
  ASSERT_EQ(1, KRDXBeep(handle, 1));  // sequence 0, answer 1
  sim().InjectFault({sim::FaultKind::kBadChecksum});
  EXPECT_EQ(0, KRDXBeep(handle, 2));  // sent with 1; counted to 2, not replaced
  ASSERT_EQ(1, KRDXBeep(handle, 3));
  const auto log = sim().Log();
  // The beep with the bad checksum is logged too, because the reader did receive it; the damage
  // was in the answer.
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(2, log[2].sequence);
}

// ---- watchdog, with the simulator's delay moving a fake clock --------------------------

std::atomic<uint32_t> g_now{5000};
uint32_t FakeNow() { return g_now.load(); }

TEST_P(ErrorCodeTest, LateAnswerExpiresTheWatchdog) {
  platform::SetTickSource(&FakeNow);
  // The delay moves the fake clock instead of sleeping, so a ten-second wait costs no real time.
  sim().SetDelayHook([](uint32_t ms) { g_now += ms; });
  for (uint32_t delay : {2999u, 3000u, 3001u, 10000u}) {
    SCOPED_TRACE(delay);
    sim::Fault late{sim::FaultKind::kLateAnswer};
    late.delayMs = delay;
    sim().InjectFault(late);
    const int32_t result = KRDXBeep(handle, 1);
    // The limit is inclusive: an answer after 3000 ms still counts, one after 3001 ms does not.
    EXPECT_EQ(delay <= 3000 ? 1 : 0, result);
    EXPECT_EQ(delay <= 3000 ? 0 : 1, KRDXGetErrorCode(handle))
        << "an expired exchange leaves the 1 of a command under way";
  }
  // The real clock must come back before later tests run. The loop uses EXPECT, which does not
  // leave the function, so a failed check cannot skip this line.
  platform::SetTickSource(nullptr);
  EXPECT_EQ(1, KRDXBeep(handle, 1));
}

INSTANTIATE_TEST_SUITE_P(Routes, ErrorCodeTest, KRDX_ROUTES, RouteName);

}  // namespace
}  // namespace krdx::testing
