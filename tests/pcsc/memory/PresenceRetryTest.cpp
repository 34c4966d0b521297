// Presence of a powered card when answers go missing: the driver's TCP link to the simulated
// reader on the in-memory network (tests/support/MemoryNetwork.h), whose link time-outs
// pass in virtual time. An answer lost on the link, or the card's answer lost over the air
// (the reader reports that the card did not answer), must not make the driver forget a
// card that lies on the reader; as many losses in a row as the driver's attempts must.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "pcsc/CardSlot.h"
#include "sim/Framing.h"
#include "sim/ReaderSim.h"
#include "sim/cards/CpuCard.h"
#include "tests/support/MemoryNetwork.h"

namespace {

using Bytes = std::vector<uint8_t>;
using krdx::testsupport::MemoryConnection;

constexpr uint16_t kReaderPort = 12345;
constexpr char kDeviceName[] = "tcp:127.0.0.1:12345";
constexpr DWORD kLun = 0x50000;
constexpr int kCmdCardTransfer = 14;
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};

// The simulated reader on the network: each command frame gets the simulator's answer.
class ReaderPeer : public krdx::testsupport::MemoryPeer {
 public:
  explicit ReaderPeer(krdx::sim::ReaderSim& sim) : sim_(sim) {}
  void Accepted(MemoryConnection&) override { framer_.Reset(); }
  void Received(MemoryConnection& connection, const uint8_t* data, size_t size) override {
    framer_.Feed(data, size);
    while (auto frame = framer_.Next()) connection.Send(sim_.HandleFrame(*frame));
  }

 private:
  krdx::sim::ReaderSim& sim_;
  krdx::sim::StreamFramer framer_;
};

struct Loss {
  std::string name;
  krdx::sim::Fault fault;  // for the next card transfer
  int times;
  bool stillPresent;
};

krdx::sim::Fault LostOnTheLink() {
  krdx::sim::Fault fault{krdx::sim::FaultKind::kNoAnswer};
  fault.onlyCode = kCmdCardTransfer;
  return fault;
}

krdx::sim::Fault LostOverTheAir() {
  krdx::sim::Fault fault{krdx::sim::FaultKind::kStatusError};
  fault.errorByte = krdx::sim::kErrNoCard;
  fault.onlyCode = kCmdCardTransfer;
  return fault;
}

class PresenceRetry : public ::testing::TestWithParam<Loss> {
 protected:
  void SetUp() override {
    sim_.SetLogLimit(0);
    sim_.PlaceCard(card_);
    network_.Listen(kReaderPort, &peer_);
    ASSERT_EQ(IFDHCreateChannelByName(kLun, const_cast<LPSTR>(kDeviceName)), IFD_SUCCESS);
    UCHAR atr[MAX_ATR_SIZE];
    DWORD length = sizeof atr;
    ASSERT_EQ(IFDHPowerICC(kLun, IFD_POWER_UP, atr, &length), IFD_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(IFDHCloseChannel(kLun), IFD_SUCCESS);
    EXPECT_EQ(network_.OpenSockets(), 0u);
  }
  RESPONSECODE Transmit(const Bytes& apdu, Bytes& answer) {
    UCHAR buffer[300];
    DWORD length = sizeof buffer;
    SCARD_IO_HEADER send{SCARD_PROTOCOL_T1, 0}, receive{0, 0};
    const RESPONSECODE rc = IFDHTransmitToICC(kLun, send, const_cast<PUCHAR>(apdu.data()),
                                              static_cast<DWORD>(apdu.size()), buffer, &length,
                                              &receive);
    answer.assign(buffer, buffer + length);
    return rc;
  }

  krdx::sim::ReaderSim sim_;
  std::shared_ptr<krdx::sim::CpuCard> card_ = std::make_shared<krdx::sim::CpuCard>();
  ReaderPeer peer_{sim_};
  krdx::testsupport::MemoryNetwork network_;
  krdx::testsupport::InstalledCalls installed_{network_};
};

TEST_P(PresenceRetry, LostAnswersAndThePoweredCard) {
  const Loss& loss = GetParam();
  for (int i = 0; i < loss.times; ++i) sim_.InjectFault(loss.fault);
  EXPECT_EQ(IFDHICCPresence(kLun), loss.stillPresent ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT);
  EXPECT_EQ(sim_.PendingFaults(), 0u) << "every attempt asked the card";
  Bytes answer;
  if (loss.stillPresent) {
    // Still powered, in the same session: the next APDU goes through.
    ASSERT_EQ(Transmit(kSelect, answer), IFD_SUCCESS);
    EXPECT_EQ(answer, (Bytes{0x90, 0x00}));
    EXPECT_EQ(card_->blockNumberErrors(), 0);
    if (loss.fault.kind == krdx::sim::FaultKind::kNoAnswer) {
      // Each open makes two connections, the probe's and the link's.
      EXPECT_EQ(network_.Accepted(), 4) << "the lost answer dropped the link; it opened again";
    }
  } else {
    EXPECT_EQ(Transmit(kSelect, answer), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT) << "found again by a search";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, PresenceRetry,
    ::testing::Values(
        Loss{"OneLostOnTheLink", LostOnTheLink(), 1, true},
        Loss{"OneLostOverTheAir", LostOverTheAir(), 1, true},
        Loss{"AllButOneLost", LostOverTheAir(), krdx::pcsc::kPresenceAttempts - 1, true},
        Loss{"AsManyAsTheAttempts", LostOverTheAir(), krdx::pcsc::kPresenceAttempts, false},
        Loss{"AsManyAsTheAttemptsOnTheLink", LostOnTheLink(), krdx::pcsc::kPresenceAttempts,
             false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
