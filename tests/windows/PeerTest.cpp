// The library as a Windows host drives it, over the links a Windows machine has: Windows
// Sockets to a reader on TCP, a COM port, and the host's own transfer function; and the
// identity read against a security-module server on loopback.
//
// The peers are outside this program: with_native_sim.sh starts a native krdx-sim (reader
// on TCP plus the server) and a second one behind a pseudo-terminal that the Wine prefix
// maps to a COM port, and passes them in KRDX_PEER_READER and KRDX_PEER_SERVER
// ("127.0.0.1:PORT") and KRDX_PEER_COM (the port name). A case whose peer is not given
// is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "krdxReadCardDriver.h"
#include "sim/CardFactory.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "platform/SerialPort.h"
#include "sim/identity/IdentityData.h"
#include "transport/TavroIp.h"

namespace krdx::test {
namespace {

// Link time-outs: seconds on TCP, milliseconds on a serial port.
constexpr int32_t kTcpTimeoutSeconds = 2;
constexpr int32_t kSerialTimeoutMs = 2000;
constexpr int32_t kServerTimeoutSeconds = 5;

struct Peer {
  std::string host;
  int32_t port = 0;
};

// "HOST:PORT" from the environment; false when the variable is missing or malformed.
bool PeerFromEnvironment(const char* name, Peer* peer) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  const std::string value(text);
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  peer->host = value.substr(0, colon);
  peer->port = std::atoi(value.c_str() + colon + 1);
  return peer->port > 0;
}

enum class Link { kTcp, kSerial, kTransfer };

struct LinkCase {
  const char* name;
  Link link;
};

class HostLink : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    switch (GetParam().link) {
      case Link::kTcp: {
        Peer reader;
        if (!PeerFromEnvironment("KRDX_PEER_READER", &reader)) GTEST_SKIP() << "no KRDX_PEER_READER";
        handle_ = KRDXOpenDevice(reader.host.c_str(), reader.port, 0, 0, kTcpTimeoutSeconds, nullptr);
        break;
      }
      case Link::kSerial: {
        const char* port = std::getenv("KRDX_PEER_COM");
        if (port == nullptr || *port == '\0') GTEST_SKIP() << "no KRDX_PEER_COM";
        handle_ = KRDXOpenDevice(port, 0, 0, 0, kSerialTimeoutMs, nullptr);
        break;
      }
      case Link::kTransfer:
        sim_.PlaceCard(sim::MakeCard("id"));
        adapter_ = std::make_unique<sim::TransferAdapter>(sim_);
        handle_ = adapter_->Open();
        break;
    }
    ASSERT_NE(KRDX_INVALID_HANDLE, handle_);
  }
  void TearDown() override {
    if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
  }

  sim::ReaderSim sim_;
  std::unique_ptr<sim::TransferAdapter> adapter_;
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
};

TEST_P(HostLink, ReaderCommandsAnswer) {
  char text[64];
  std::memset(text, 0x5A, sizeof text);
  ASSERT_EQ(1, KRDXGetDeviceNo(handle_, text, sizeof text));
  EXPECT_NE(nullptr, std::memchr(text, '\0', sizeof text));
  EXPECT_GT(std::strlen(text), 0u);
  EXPECT_EQ(0, KRDXGetErrorCode(handle_));
  EXPECT_EQ(1, KRDXBeep(handle_, 1));
  EXPECT_EQ(1, KRDXSetCardType(handle_, 'B'));
  // The identity card on the field answers Type B request and select.
  auto block = std::make_unique<CardParamBlock>();
  std::memset(block.get(), 0, sizeof *block);
  EXPECT_EQ(1, KRDXRequestB(handle_, 0, block.get()));
  EXPECT_EQ(1, KRDXSelectB(handle_, block.get()));
  EXPECT_EQ(0, KRDXGetErrorCode(handle_));
}

TEST_P(HostLink, IdentityReadBringsTextPhotoAndJpeg) {
  Peer server;
  if (!PeerFromEnvironment("KRDX_PEER_SERVER", &server)) GTEST_SKIP() << "no KRDX_PEER_SERVER";
  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0, sizeof *result);
  ASSERT_EQ(1, KRDXGetTwoIdInfoByPsamServer(handle_, server.host.c_str(), server.port,
                                            result.get(), kServerTimeoutSeconds))
      << "identity error " << KRDXGetTwoIdErrorCode(handle_);
  const sim::IdentityData sample = sim::SampleIdentity();
  EXPECT_EQ(0, std::memcmp(result->cardText, sample.text.data(), sample.text.size()));
  EXPECT_EQ(0, std::memcmp(result->cardPhoto, sample.photo.data(), sample.photo.size()));
  ASSERT_GT(result->jpegLength, 4);
  ASSERT_LE(result->jpegLength, static_cast<int32_t>(sizeof result->jpegImage));
  EXPECT_EQ(0xFF, result->jpegImage[0]);
  EXPECT_EQ(0xD8, result->jpegImage[1]);
  EXPECT_EQ(0xFF, result->jpegImage[result->jpegLength - 2]);
  EXPECT_EQ(0xD9, result->jpegImage[result->jpegLength - 1]);
}

INSTANTIATE_TEST_SUITE_P(Links, HostLink,
                         ::testing::Values(LinkCase{"tcp", Link::kTcp},
                                           LinkCase{"serial", Link::kSerial},
                                           LinkCase{"transfer", Link::kTransfer}),
                         [](const auto& info) { return std::string(info.param.name); });

// A COM port that the prefix does not map, and a loopback port where nothing listens
// (port 1), give no handle.
TEST(HostLinkRefusals, MissingPortsGiveNoHandle) {
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice("COM199", 0, 0, 0, 100, nullptr));
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice("127.0.0.1", 1, 0, 0, 1, nullptr));
}

// The receive time-out goes to Windows Sockets as milliseconds (SO_RCVTIMEO takes a DWORD
// there, not a timeval): a reader that says nothing ends the receive after about the
// link's second, and the connection stays open.
TEST(HostSockets, SilentPeerEndsAReceiveAtTheTimeOut) {
  Peer reader;
  if (!PeerFromEnvironment("KRDX_PEER_READER", &reader)) GTEST_SKIP() << "no KRDX_PEER_READER";
  CTavroIp link;
  ASSERT_TRUE(link.Connect(reader.host.c_str(), reader.port, 1));
  uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, link.Receive(&byte, 1));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 0.5) << "the receive waited for its time-out";
  EXPECT_LT(seconds, 3.0);
  EXPECT_TRUE(link.IsConnected());
}

// Win32 comms as the serial link sets them: the read total time-out ends a read that the
// reader leaves short, with the short count. (The port is opened without sharing; Wine
// does not hold a second open of a tty to that, Windows does, so it is not checked here.)
TEST(HostComms, SilentReaderEndsAReadAtTheTimeOut) {
  const char* port = std::getenv("KRDX_PEER_COM");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no KRDX_PEER_COM";
  const platform::SerialHandle line = platform::SerialOpen(port);
  ASSERT_NE(platform::kInvalidSerial, line);
  platform::SerialTimeouts limits;
  limits.readTotalMs = 1000;
  ASSERT_TRUE(platform::SerialConfigure(line, platform::SerialLineSettings{}, limits));
  uint8_t bytes[4] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, platform::SerialRead(line, bytes, sizeof bytes, limits));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 0.5) << "the read waited for its time-out";
  EXPECT_LT(seconds, 3.0);
  platform::SerialClose(line);
}

// No HID reader can be attached under Wine: enumeration through SetupAPI and the HID
// library runs and finds none.
TEST(HostLinkRefusals, NoHidReaderGivesNoHandle) {
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice("", 0, 0, 0, 1, nullptr));
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice(nullptr, 0x051A, 0x511B, 1, 1, nullptr));
}

}  // namespace
}  // namespace krdx::test
