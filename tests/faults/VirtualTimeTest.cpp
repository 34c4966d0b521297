// The links' waits on the in-memory network: a silent peer's time-out passes in virtual
// time, and takes no real time, for the reader over TCP and for the server link; so does
// the connect to a host whose listen queue is full, which must not outlast the link's
// time-out.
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
#include "transport/TavroIp.h"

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

// A reader host that has stopped: one place in its listen queue, never accepted. The
// probe's connection takes that place, and the real connect then waits in SYN-SENT.
TEST(VirtualTime, AConnectToAFullListenQueueEndsWithinTheTimeOut) {
  testsupport::MemoryNetwork network;
  network.ListenWithoutAccepting(kPort, 1);
  const testsupport::InstalledCalls installed(network);
  CTavroIp link;
  const uint64_t start = network.Now();
  const int64_t realMs = MillisecondsOf([&] { EXPECT_FALSE(link.Connect("127.0.0.1", kPort, 2)); });
  EXPECT_EQ(network.Now() - start, 2000u) << "the real connect waited the probe's time-out";
  EXPECT_LT(realMs, 1000);
  EXPECT_FALSE(link.IsConnected());
  EXPECT_EQ(network.Accepted(), 1) << "the probe's connection, never the real one";
  EXPECT_EQ(network.OpenSockets(), 0u);
}

TEST(VirtualTime, AReaderHostWithAFullListenQueueGivesNoHandleWithinTheLinkTimeOut) {
  testsupport::MemoryNetwork network;
  network.ListenWithoutAccepting(kPort, 1);
  const testsupport::InstalledCalls installed(network);
  const uint64_t start = network.Now();
  EXPECT_EQ(KRDXOpenDevice("127.0.0.1", kPort, 0, 0, 1, nullptr), KRDX_INVALID_HANDLE);
  EXPECT_LE(network.Now() - start, 1000u);
  EXPECT_EQ(network.OpenSockets(), 0u);
}

TEST(VirtualTime, AServerWithAFullListenQueueFailsTheReadWithinItsTimeOut) {
  testsupport::MemoryNetwork network;
  network.ListenWithoutAccepting(kPort, 1);
  const testsupport::InstalledCalls installed(network);
  sim::ReaderSim reader;
  reader.PlaceCard(std::make_shared<sim::IdCard>());
  sim::TransferAdapter adapter(reader);
  const KRDX_HANDLE handle = adapter.Open();
  ASSERT_NE(handle, KRDX_INVALID_HANDLE);
  auto result = std::make_unique<IdentityResult>();
  const uint64_t start = network.Now();
  EXPECT_EQ(KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", kPort, result.get(), 3), 0);
  EXPECT_NE(KRDXGetTwoIdErrorCode(handle), 0);
  EXPECT_LE(network.Now() - start, 3000u);
  KRDXCloseDevice(handle);
  EXPECT_EQ(network.OpenSockets(), 0u);
}

// A place left after the probe's: the real connect completes, and the socket is back in
// blocking mode, so that a silent peer's answer is waited for with the receive time-out.
TEST(VirtualTime, AConnectWithAPlaceLeftInTheQueueCompletesAndBlocks) {
  testsupport::MemoryNetwork network;
  network.ListenWithoutAccepting(kPort, 2);
  const testsupport::InstalledCalls installed(network);
  CTavroIp link;
  ASSERT_TRUE(link.Connect("127.0.0.1", kPort, 2));
  EXPECT_EQ(network.Accepted(), 2);
  uint8_t byte = 0;
  const uint64_t start = network.Now();
  EXPECT_EQ(link.Receive(&byte, 1), -1);
  EXPECT_EQ(network.Now() - start, 2000u);
}

}  // namespace
}  // namespace krdx::faults
