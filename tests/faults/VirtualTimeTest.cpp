// The links' waits on the in-memory network: a silent peer's time-out passes in virtual
// time, and takes no real time, for the reader over TCP and for the server link.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "identity/IdentityErrors.h"
#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "sim/identity/IdCard.h"
#include "tests/faults/FaultRig.h"
#include "tests/support/MemoryNetwork.h"

namespace krdx::faults {
namespace {

using testsupport::MemoryConnection;

// Takes every connection and never answers.
class SilentPeer : public testsupport::MemoryPeer {
 public:
  void Received(MemoryConnection&, const uint8_t*, size_t size) override { received += size; }
  size_t received = 0;
};

constexpr uint16_t kPort = 4000;

TEST(VirtualTime, ASilentReaderFailsTheCommandAfterTheLinkTimeOut) {
  testsupport::MemoryNetwork network;
  SilentPeer reader;
  network.Listen(kPort, &reader);
  const testsupport::InstalledCalls installed(network);
  const KRDX_HANDLE handle = KRDXOpenDevice("127.0.0.1", kPort, 0, 0, 5, nullptr);
  ASSERT_NE(handle, KRDX_INVALID_HANDLE);
  const uint64_t start = network.Now();
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  const int64_t realMs = MillisecondsOf([&] { EXPECT_EQ(KRDXGetCardNo(handle, 0x26, &block), 0); });
  EXPECT_EQ(KRDXGetErrorCode(handle), 3);
  EXPECT_GT(reader.received, 0u);
  // The request's answer never came: its 5-second receive time-out passed, once.
  EXPECT_GE(network.Now() - start, 5000u);
  EXPECT_LT(network.Now() - start, 6000u);
  EXPECT_LT(realMs, 1000);
  KRDXCloseDevice(handle);
  EXPECT_EQ(network.OpenSockets(), 0u);
}

TEST(VirtualTime, ASilentServerFailsTheReadAfterItsTimeOut) {
  testsupport::MemoryNetwork network;
  SilentPeer server;
  network.Listen(kPort, &server);
  const testsupport::InstalledCalls installed(network);
  sim::ReaderSim reader;
  reader.PlaceCard(std::make_shared<sim::IdCard>());
  sim::TransferAdapter adapter(reader);
  const KRDX_HANDLE handle = adapter.Open();
  ASSERT_NE(handle, KRDX_INVALID_HANDLE);
  auto result = std::make_unique<IdentityResult>();
  const uint64_t start = network.Now();
  const int64_t realMs = MillisecondsOf(
      [&] { EXPECT_EQ(KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", kPort, result.get(), 3), 0); });
  EXPECT_EQ(KRDXGetTwoIdErrorCode(handle), TIEC_QUERY_PSAM_STATUS);
  EXPECT_GE(network.Now() - start, 3000u);
  EXPECT_LT(realMs, 1000);
  KRDXCloseDevice(handle);
  EXPECT_EQ(network.OpenSockets(), 0u);
}

}  // namespace
}  // namespace krdx::faults
