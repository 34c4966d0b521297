// Two simulated readers driven from two threads at once: every answer must come from the
// thread's own reader, as when one thread alone drives each. The CPU-card path reaches the
// reader through process-wide state, which is where overlapping calls used to cross.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "sim/cards/CpuCard.h"
#include "sim/identity/IdCard.h"

namespace krdx::test {
namespace {

using sim::Bytes;

constexpr int kExchanges = 10000;

const Bytes kChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

// One reader with its own CPU card: an ATS and a challenge answer no other reader has.
struct Station {
  Bytes ats;
  Bytes challengeAnswer;
  sim::ReaderSim reader;
  sim::TransferAdapter adapter{reader};
  KRDX_HANDLE handle = KRDX_INVALID_HANDLE;

  Station(Bytes atsBytes, Bytes answer) : ats(std::move(atsBytes)), challengeAnswer(std::move(answer)) {
    reader.SetLogLimit(0);
    sim::CpuCard::Options options;
    options.ats = ats;
    reader.PlaceCard(std::make_shared<sim::CpuCard>(
        options, sim::TableHandler({{kChallenge, challengeAnswer}})));
    handle = adapter.Open();
  }
  ~Station() {
    if (handle != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle);
  }
};

Bytes Response(const CardParamBlock& block) {
  return Bytes(block.response, block.response + std::min<uint32_t>(block.responseLength, 256));
}

// Counts of what one thread saw: exchanges whose answer was its own, someone else's
// (or garbled), and calls that failed.
struct Tally {
  int own = 0;
  int foreign = 0;
  int failed = 0;
};

// Even turns reset the card (its ATS comes back), odd turns send the challenge.
void Drive(Station& station, std::atomic<int>& ready, Tally& tally) {
  ++ready;
  while (ready.load() < 2) std::this_thread::yield();  // both threads start together
  for (int turn = 0; turn < kExchanges; ++turn) {
    CardParamBlock block;
    std::memset(&block, 0, sizeof block);
    const bool reset = turn % 2 == 0;
    const Bytes* expected = reset ? &station.ats : &station.challengeAnswer;
    int32_t ok = 0;
    if (reset) {
      ok = KRDXResetCpuCard(station.handle, &block);
    } else {
      std::memcpy(block.data, kChallenge.data(), kChallenge.size());
      block.dataLength = static_cast<int32_t>(kChallenge.size());
      ok = KRDXSendCOSCommand(station.handle, &block);
    }
    if (ok != 1) {
      ++tally.failed;
    } else if (Response(block) == *expected) {
      ++tally.own;
    } else {
      ++tally.foreign;
    }
  }
}

TEST(TwoReadersTwoThreads, EveryAnswerComesFromTheThreadsOwnReader) {
  Station first({0x05, 0x78, 0x80, 0x70, 0x02}, {0x11, 0x11, 0x11, 0x11, 0x90, 0x00});
  Station second({0x03, 0x42, 0x80}, {0x22, 0x22, 0x90, 0x00});
  ASSERT_NE(first.handle, KRDX_INVALID_HANDLE);
  ASSERT_NE(second.handle, KRDX_INVALID_HANDLE);

  std::atomic<int> ready{0};
  Tally tallies[2];
  std::thread a([&] { Drive(first, ready, tallies[0]); });
  std::thread b([&] { Drive(second, ready, tallies[1]); });
  a.join();
  b.join();
  for (const Tally& tally : tallies) {
    EXPECT_EQ(tally.own, kExchanges);
    EXPECT_EQ(tally.foreign, 0);
    EXPECT_EQ(tally.failed, 0);
  }
}

// The identity read's notification runs inside an export; calling an export from it (on
// the same thread) must not deadlock on the exports' lock.
int32_t KRDX_CALL AskDeviceNumber(int32_t, int32_t, int32_t, int32_t);
KRDX_HANDLE g_callbackHandle = KRDX_INVALID_HANDLE;
int g_callbackCalls = 0;

int32_t KRDX_CALL AskDeviceNumber(int32_t, int32_t, int32_t, int32_t) {
  char text[64] = {};
  if (KRDXGetDeviceNo(g_callbackHandle, text, sizeof text) == 1) ++g_callbackCalls;
  return 0;
}

TEST(ExportsLock, ACallbackMayCallAnExportOnTheSameThread) {
  sim::ReaderSim reader;
  reader.PlaceCard(std::make_shared<sim::IdCard>());
  sim::TransferAdapter adapter(reader);
  const KRDX_HANDLE handle = adapter.Open();
  ASSERT_NE(handle, KRDX_INVALID_HANDLE);
  g_callbackHandle = handle;
  g_callbackCalls = 0;
  KRDXSetIdCallBack(handle, &AskDeviceNumber);
  auto result = std::make_unique<IdentityResult>();
  // The card's files are read before the server is needed; an address that is no address
  // ends the read there.
  EXPECT_EQ(KRDXGetTwoIdInfoByPsamServer(handle, "no.address", 1, result.get(), 1), 0);
  EXPECT_GT(g_callbackCalls, 0);
  KRDXCloseDevice(handle);
}

}  // namespace
}  // namespace krdx::test
