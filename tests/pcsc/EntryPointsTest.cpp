// The IFD handler's entry points as pcscd calls them, against the simulated reader on
// real loopback TCP: bad arguments, small buffers, cards placed and removed, the link
// lost and found again, and two readers at once.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "sim/CardFactory.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"
#include "sim/cards/CpuCard.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr UCHAR kCanary = 0xEE;
const Bytes kCpuCardAtr = {0x3B, 0x80, 0x80, 0x01, 0x01};
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};

// A simulated reader on loopback and one LUN of the driver pointing at it.
class Rig {
 public:
  explicit Rig(DWORD lun, const char* card = "cpu")
      : Rig(lun, card != nullptr ? krdx::sim::MakeCard(card) : nullptr) {}
  Rig(DWORD lun, std::shared_ptr<krdx::sim::Card> card) : lun_(lun), tcp_(sim_) {
    if (card != nullptr) sim_.PlaceCard(std::move(card));
    started_ = tcp_.Start("127.0.0.1", 0);
    port_ = tcp_.Port();
  }
  ~Rig() {
    IFDHCloseChannel(lun_);
    tcp_.Stop();
  }
  RESPONSECODE Create() {
    const std::string name = "tcp:127.0.0.1:" + std::to_string(port_);
    return IFDHCreateChannelByName(lun_, const_cast<LPSTR>(name.c_str()));
  }
  RESPONSECODE PowerUp(Bytes* atr = nullptr) {
    UCHAR buffer[MAX_ATR_SIZE];
    DWORD length = sizeof buffer;
    const RESPONSECODE rc = IFDHPowerICC(lun_, IFD_POWER_UP, buffer, &length);
    if (atr != nullptr) atr->assign(buffer, buffer + length);
    return rc;
  }
  RESPONSECODE Transmit(const Bytes& apdu, Bytes& answer, DWORD capacity = 300) {
    std::vector<UCHAR> buffer(capacity);
    DWORD length = capacity;
    SCARD_IO_HEADER send{SCARD_PROTOCOL_T1, 0}, receive{0, 0};
    const RESPONSECODE rc = IFDHTransmitToICC(lun_, send, const_cast<PUCHAR>(apdu.data()),
                                              static_cast<DWORD>(apdu.size()), buffer.data(),
                                              &length, &receive);
    answer.assign(buffer.begin(), buffer.begin() + length);
    return rc;
  }
  RESPONSECODE Presence() { return IFDHICCPresence(lun_); }
  void StopReader() { tcp_.Stop(); }
  bool RestartReader() { return tcp_.Start("127.0.0.1", port_); }

  DWORD lun() const { return lun_; }
  uint16_t port() const { return port_; }
  bool started() const { return started_; }
  krdx::sim::ReaderSim& sim() { return sim_; }

 private:
  DWORD lun_;
  krdx::sim::ReaderSim sim_;
  krdx::sim::TcpServer tcp_;
  bool started_ = false;
  uint16_t port_ = 0;
};

TEST(CreateChannel, RefusesBadNamesAndSlots) {
  EXPECT_EQ(IFDHCreateChannelByName(0x10000, nullptr), IFD_COMMUNICATION_ERROR);
  for (const char* name : {"", "tcp:", "tcp:127.0.0.1", "tcp:127.0.0.1:70000", "usb:zz/yy"}) {
    EXPECT_EQ(IFDHCreateChannelByName(0x10000, const_cast<LPSTR>(name)), IFD_COMMUNICATION_ERROR)
        << name;
  }
  Rig rig(0x10001);  // slot 1 of reader 1: this reader has one slot
  ASSERT_TRUE(rig.started());
  EXPECT_EQ(rig.Create(), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(IFDHCloseChannel(0x10000), IFD_COMMUNICATION_ERROR);  // never created
}

TEST(CreateChannel, SameLunTwiceIsRefused) {
  Rig rig(0x20000);
  ASSERT_EQ(rig.Create(), IFD_SUCCESS);
  EXPECT_EQ(rig.Create(), IFD_COMMUNICATION_ERROR);
}

TEST(UnknownLun, EveryEntryPointFails) {
  const DWORD lun = 0x7F0000;
  UCHAR value[64];
  DWORD length = sizeof value;
  EXPECT_EQ(IFDHGetCapabilities(lun, TAG_IFD_ATR, &length, value), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(IFDHSetCapabilities(lun, TAG_IFD_ATR, 0, value), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(IFDHSetProtocolParameters(lun, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_COMMUNICATION_ERROR);
  length = sizeof value;
  EXPECT_EQ(IFDHPowerICC(lun, IFD_POWER_UP, value, &length), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(IFDHICCPresence(lun), IFD_COMMUNICATION_ERROR);
  DWORD returned = 99;
  EXPECT_EQ(IFDHControl(lun, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, value, sizeof value, &returned),
            IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(returned, 0u);
}

class Slot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.started());
    ASSERT_EQ(rig_.Create(), IFD_SUCCESS);
  }
  Rig rig_{0x30000};
};

TEST_F(Slot, CapabilitiesAndTheirBuffers) {
  std::array<UCHAR, 8> value;
  value.fill(kCanary);
  DWORD length = 1;
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_THREAD_SAFE, &length, value.data()), IFD_SUCCESS);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(value[0], 0);
  EXPECT_EQ(value[1], kCanary);
  length = 1;
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_SLOT_THREAD_SAFE, &length, value.data()), IFD_SUCCESS);
  EXPECT_EQ(value[0], 0);
  length = 1;
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_SLOTS_NUMBER, &length, value.data()), IFD_SUCCESS);
  EXPECT_EQ(value[0], 1);
  length = 0;
  value.fill(kCanary);
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_SIMULTANEOUS_ACCESS, &length, value.data()),
            IFD_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(value[0], kCanary);
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_ATR, nullptr, value.data()), IFD_COMMUNICATION_ERROR);
  length = sizeof value;
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_ATR, &length, nullptr), IFD_COMMUNICATION_ERROR);
  length = sizeof value;
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_POLLING_THREAD_WITH_TIMEOUT, &length, value.data()),
            IFD_ERROR_TAG);
  EXPECT_EQ(IFDHSetCapabilities(rig_.lun(), TAG_IFD_ATR, 0, nullptr), IFD_ERROR_TAG);

  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);
  length = 4;  // one short of the ATR
  value.fill(kCanary);
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_ATR, &length, value.data()),
            IFD_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(value[0], kCanary);
  length = sizeof value;
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), SCARD_ATTR_ATR_STRING, &length, value.data()), IFD_SUCCESS);
  EXPECT_EQ(Bytes(value.begin(), value.begin() + length), kCpuCardAtr);
}

TEST_F(Slot, PowerArgumentsAndSmallBuffers) {
  DWORD length = MAX_ATR_SIZE;
  EXPECT_EQ(IFDHPowerICC(rig_.lun(), IFD_POWER_UP, nullptr, &length), IFD_COMMUNICATION_ERROR);
  UCHAR atr[MAX_ATR_SIZE + 1];
  EXPECT_EQ(IFDHPowerICC(rig_.lun(), IFD_POWER_UP, atr, nullptr), IFD_COMMUNICATION_ERROR);
  std::fill(std::begin(atr), std::end(atr), kCanary);
  length = 4;
  EXPECT_EQ(IFDHPowerICC(rig_.lun(), IFD_POWER_UP, atr, &length), IFD_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(atr[0], kCanary);
  length = MAX_ATR_SIZE;
  EXPECT_EQ(IFDHPowerICC(rig_.lun(), 12345, atr, &length), IFD_NOT_SUPPORTED);
  EXPECT_EQ(IFDHSetProtocolParameters(rig_.lun(), SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
  EXPECT_EQ(IFDHSetProtocolParameters(rig_.lun(), SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_SUCCESS);
  EXPECT_EQ(IFDHSetProtocolParameters(rig_.lun(), SCARD_PROTOCOL_T15, 0, 0, 0, 0),
            IFD_PROTOCOL_NOT_SUPPORTED);
}

TEST_F(Slot, TransmitArgumentsAndSmallBuffers) {
  Bytes answer;
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_ICC_NOT_PRESENT);  // not powered
  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);

  SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 0};
  UCHAR rx[8];
  DWORD length = sizeof rx;
  EXPECT_EQ(IFDHTransmitToICC(rig_.lun(), pci, nullptr, 5, rx, &length, nullptr), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(length, 0u);
  length = sizeof rx;
  EXPECT_EQ(IFDHTransmitToICC(rig_.lun(), pci, const_cast<PUCHAR>(kSelect.data()), 0, rx, &length, nullptr),
            IFD_COMMUNICATION_ERROR);
  length = sizeof rx;
  EXPECT_EQ(IFDHTransmitToICC(rig_.lun(), pci, const_cast<PUCHAR>(kSelect.data()), 7, nullptr, &length,
                              nullptr),
            IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(IFDHTransmitToICC(rig_.lun(), pci, const_cast<PUCHAR>(kSelect.data()), 7, rx, nullptr, nullptr),
            IFD_COMMUNICATION_ERROR);

  // GET CHALLENGE answers 10 bytes: a 9-byte buffer is too small and stays as it was.
  const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
  std::vector<UCHAR> small(10, kCanary);
  length = 9;
  EXPECT_EQ(IFDHTransmitToICC(rig_.lun(), pci, const_cast<PUCHAR>(challenge.data()), 5, small.data(),
                              &length, nullptr),
            IFD_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(small, std::vector<UCHAR>(10, kCanary));
  // The pseudo-APDUs' answers honour the buffer too.
  EXPECT_EQ(rig_.Transmit({0xFF, 0xCA, 0x00, 0x00, 0x00}, answer, 5), IFD_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(answer.empty());

  DWORD returned = 7;
  EXPECT_EQ(IFDHControl(rig_.lun(), CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, rx, sizeof rx, &returned),
            IFD_SUCCESS);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(IFDHControl(rig_.lun(), SCARD_CTL_CODE(1), nullptr, 0, rx, sizeof rx, &returned),
            IFD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(IFDHControl(rig_.lun(), CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, rx, sizeof rx, nullptr),
            IFD_COMMUNICATION_ERROR);
}

TEST_F(Slot, ApdusGetTheCardsAnswers) {
  Bytes atr;
  ASSERT_EQ(rig_.PowerUp(&atr), IFD_SUCCESS);
  EXPECT_EQ(atr, kCpuCardAtr);
  Bytes answer;
  ASSERT_EQ(rig_.Transmit(kSelect, answer), IFD_SUCCESS);
  EXPECT_EQ(answer, (Bytes{0x90, 0x00}));
  ASSERT_EQ(rig_.Transmit({0x00, 0x84, 0x00, 0x00, 0x08}, answer), IFD_SUCCESS);
  EXPECT_EQ(answer, (Bytes{0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x41, 0xB2, 0x6D, 0x90, 0x00}));
  // 200 bytes and the status word arrive in chained blocks of at most 64.
  ASSERT_EQ(rig_.Transmit({0x00, 0xB0, 0x00, 0x00, 0x00}, answer), IFD_SUCCESS);
  ASSERT_EQ(answer.size(), 202u);
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(answer[i], i) << i;
  EXPECT_EQ(answer[200], 0x90);
  ASSERT_EQ(rig_.Transmit({0xFF, 0xCA, 0x00, 0x00, 0x00}, answer), IFD_SUCCESS);
  EXPECT_EQ(answer, (Bytes{0x3A, 0x5C, 0x21, 0x9E, 0x90, 0x00}));
  // The longest APDU one I-block carries, and one byte more.
  Bytes longest(256, 0x00);
  longest[1] = 0xD6;
  longest[4] = 0xFB;
  ASSERT_EQ(rig_.Transmit(longest, answer), IFD_SUCCESS);
  EXPECT_EQ(answer, (Bytes{0x6D, 0x00}));
  longest.push_back(0x00);
  EXPECT_EQ(rig_.Transmit(longest, answer), IFD_COMMUNICATION_ERROR);
  EXPECT_TRUE(answer.empty());
}

TEST_F(Slot, ResetGivesTheSameAtrAndPowerDownForgetsIt) {
  auto card = std::make_shared<krdx::sim::CpuCard>();
  rig_.sim().PlaceCard(card);
  Bytes first;
  ASSERT_EQ(rig_.PowerUp(&first), IFD_SUCCESS);
  UCHAR atr[MAX_ATR_SIZE];
  DWORD length = sizeof atr;
  ASSERT_EQ(IFDHPowerICC(rig_.lun(), IFD_RESET, atr, &length), IFD_SUCCESS);
  EXPECT_EQ(Bytes(atr, atr + length), first);
  Bytes answer;
  ASSERT_EQ(rig_.Transmit(kSelect, answer), IFD_SUCCESS);
  length = sizeof atr;
  ASSERT_TRUE(card->activated());
  ASSERT_EQ(IFDHPowerICC(rig_.lun(), IFD_POWER_DOWN, atr, &length), IFD_SUCCESS);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(card->ReceivedBlocks().back(), (Bytes{0xCA, 0x00}));  // S(DESELECT) with CID 0
  EXPECT_FALSE(card->activated());
  length = sizeof atr;
  EXPECT_EQ(IFDHGetCapabilities(rig_.lun(), TAG_IFD_ATR, &length, atr), IFD_SUCCESS);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_ICC_NOT_PRESENT);
}

TEST_F(Slot, PresenceFollowsTheFieldWithoutDisturbingAPoweredCard) {
  auto card = std::make_shared<krdx::sim::CpuCard>();
  rig_.sim().PlaceCard(card);
  EXPECT_EQ(rig_.Presence(), IFD_ICC_PRESENT);
  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);
  Bytes answer;
  ASSERT_EQ(rig_.Transmit(kSelect, answer), IFD_SUCCESS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig_.Presence(), IFD_ICC_PRESENT);
  ASSERT_EQ(rig_.Transmit({0x00, 0xB0, 0x00, 0x00, 0x00}, answer), IFD_SUCCESS);
  EXPECT_EQ(answer.size(), 202u);
  // The card saw one activation and exactly the two APDUs, in one session.
  EXPECT_TRUE(card->activated());
  EXPECT_EQ(card->ReceivedApdus().size(), 2u);
  EXPECT_EQ(card->blockNumberErrors(), 0);

  rig_.sim().RemoveCard();
  EXPECT_EQ(rig_.Presence(), IFD_ICC_NOT_PRESENT);
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_ICC_NOT_PRESENT);
  rig_.sim().PlaceCard(std::make_shared<krdx::sim::CpuCard>());
  EXPECT_EQ(rig_.Presence(), IFD_ICC_PRESENT);
  // A card swapped for another while powered reads as a removal first.
  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);
  rig_.sim().PlaceCard(std::make_shared<krdx::sim::CpuCard>());
  EXPECT_EQ(rig_.Presence(), IFD_ICC_NOT_PRESENT);
  EXPECT_EQ(rig_.Presence(), IFD_ICC_PRESENT);
}

TEST_F(Slot, LinkLostReadsNoCardAndReopens) {
  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);
  rig_.StopReader();
  Bytes answer;
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_COMMUNICATION_ERROR);
  EXPECT_EQ(rig_.Presence(), IFD_ICC_NOT_PRESENT);
  EXPECT_EQ(rig_.PowerUp(), IFD_ERROR_POWER_ACTION);
  ASSERT_TRUE(rig_.RestartReader());
  EXPECT_EQ(rig_.Presence(), IFD_ICC_PRESENT);
  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_SUCCESS);
}

TEST_F(Slot, ReaderThatStopsAnsweringFailsWithinTheLinkTimeOutAndTheLinkReopens) {
  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);
  krdx::sim::Fault silent{krdx::sim::FaultKind::kNoAnswer};
  rig_.sim().InjectFault(silent);
  Bytes answer;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_COMMUNICATION_ERROR);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2500));  // the 1 s link time-out, with room
  EXPECT_TRUE(answer.empty());
  // The next call opens a new link; the card, which kept its session, still answers.
  EXPECT_EQ(rig_.Presence(), IFD_ICC_PRESENT);
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_SUCCESS);
}

// Answers the card path does not carry end in IFD_COMMUNICATION_ERROR, never in a status
// word of the driver's making.
TEST_F(Slot, AnswersWithoutAStatusWordFail) {
  const struct {
    const char* name;
    Bytes answer;
  } cases[] = {{"one byte", {0x90}}, {"no status word", {0x01, 0x02, 0x03}}, {"SW1 60", {0x60, 0x00}}};
  for (const auto& c : cases) {
    const Bytes reply = c.answer;
    rig_.sim().PlaceCard(std::make_shared<krdx::sim::CpuCard>(
        krdx::sim::CpuCard::Options{}, [reply](const Bytes&) { return reply; }));
    ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS) << c.name;
    Bytes answer;
    EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_COMMUNICATION_ERROR) << c.name;
    EXPECT_TRUE(answer.empty()) << c.name;
  }
  // A block the library cannot follow (an R(ACK) in place of the answer).
  auto card = std::make_shared<krdx::sim::CpuCard>();
  rig_.sim().PlaceCard(card);
  ASSERT_EQ(rig_.PowerUp(), IFD_SUCCESS);
  card->QueueRawReply({0xAA, 0x00});
  Bytes answer;
  EXPECT_EQ(rig_.Transmit(kSelect, answer), IFD_COMMUNICATION_ERROR);
}

TEST(LinkDownAtStart, ReaderIsAddedAndReadsNoCard) {
  Rig rig(0x40000);
  ASSERT_TRUE(rig.started());
  rig.StopReader();
  ASSERT_EQ(rig.Create(), IFD_SUCCESS);
  EXPECT_EQ(rig.Presence(), IFD_ICC_NOT_PRESENT);
  Bytes atr = {1};
  EXPECT_EQ(rig.PowerUp(&atr), IFD_ERROR_POWER_ACTION);
  EXPECT_TRUE(atr.empty());
  ASSERT_TRUE(rig.RestartReader());
  EXPECT_EQ(rig.Presence(), IFD_ICC_PRESENT);
}

struct KindCase {
  const char* name;
  const char* card;
  Bytes atr;
  Bytes apdu;            // sent after power-up
  RESPONSECODE result;
  size_t answerLength;   // of a successful APDU
  Bytes uid;             // FF CA 00 00 00 without the status word
};

class CardKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(CardKinds, AtrApduAndUid) {
  const KindCase& c = GetParam();
  Rig rig(0x50000, c.card);
  ASSERT_TRUE(rig.started());
  ASSERT_EQ(rig.Create(), IFD_SUCCESS);
  Bytes atr;
  ASSERT_EQ(rig.PowerUp(&atr), IFD_SUCCESS);
  EXPECT_EQ(atr, c.atr);
  Bytes answer;
  EXPECT_EQ(rig.Transmit(c.apdu, answer), c.result);
  if (c.result == IFD_SUCCESS) {
    EXPECT_EQ(answer.size(), c.answerLength);
  }
  ASSERT_EQ(rig.Transmit({0xFF, 0xCA, 0x00, 0x00, 0x00}, answer), IFD_SUCCESS);
  Bytes uid = c.uid;
  uid.insert(uid.end(), {0x90, 0x00});
  EXPECT_EQ(answer, uid);
  EXPECT_EQ(rig.Presence(), IFD_ICC_PRESENT);
  rig.sim().RemoveCard();
  EXPECT_EQ(rig.Presence(), IFD_ICC_NOT_PRESENT);
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, CardKinds,
    ::testing::Values(
        // A plain Type A card (SAK 08): the MIFARE Classic 1K form; it takes no APDUs.
        KindCase{"TypeA", "a",
                 {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03,
                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A},
                 kSelect, IFD_COMMUNICATION_ERROR, 0, {0x11, 0x22, 0x33, 0x44}},
        // Double-size UID, not selected: no SAK, so the card name is unknown.
        KindCase{"TypeADoubleSize", "a8",
                 {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6B},
                 kSelect, IFD_COMMUNICATION_ERROR, 0,
                 {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x80}},
        // The identity card (Type B, ISO/IEC 14443-4): its card number APDU.
        KindCase{"IdentityCard", "id",
                 {0x3B, 0x88, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x71, 0x00,
                  0x88 ^ 0x80 ^ 0x01 ^ 0x81 ^ 0x71},
                 {0x00, 0x36, 0x00, 0x00, 0x08}, IFD_SUCCESS, 10, {0x12, 0x34, 0x56, 0x78}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TwoReaders, KeepTheirOwnCardsAndSessions) {
  Rig first(0x60000), second(0x70000);
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_EQ(first.Create(), IFD_SUCCESS);
  ASSERT_EQ(second.Create(), IFD_SUCCESS);
  ASSERT_EQ(first.PowerUp(), IFD_SUCCESS);
  ASSERT_EQ(second.PowerUp(), IFD_SUCCESS);
  Bytes answer;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(first.Transmit(kSelect, answer), IFD_SUCCESS) << round;
    EXPECT_EQ(answer, (Bytes{0x90, 0x00}));
    ASSERT_EQ(second.Transmit({0x00, 0xB0, 0x00, 0x00, 0x00}, answer), IFD_SUCCESS) << round;
    EXPECT_EQ(answer.size(), 202u);
  }
  second.sim().RemoveCard();
  EXPECT_EQ(second.Presence(), IFD_ICC_NOT_PRESENT);
  EXPECT_EQ(first.Presence(), IFD_ICC_PRESENT);
}

// A card that uses CID and one that does not, in turns: each reader keeps its own block
// protocol state, so neither card gets the other's blocks.
TEST(TwoReaders, CardsWithAndWithoutCidInTurns) {
  krdx::sim::CpuCard::Options noCid;
  noCid.ats = {0x03, 0x10, 0x77};  // only TA: no TC, so no CID
  auto plainCard = std::make_shared<krdx::sim::CpuCard>(
      noCid, krdx::sim::TableHandler({{kSelect, {0x90, 0x00}}}));
  Rig withCid(0x80000), withoutCid(0x90000, plainCard);
  ASSERT_TRUE(withCid.started() && withoutCid.started());
  ASSERT_EQ(withCid.Create(), IFD_SUCCESS);
  ASSERT_EQ(withoutCid.Create(), IFD_SUCCESS);
  // The card with CID powered last, so that its session is the latest one made.
  ASSERT_EQ(withoutCid.PowerUp(), IFD_SUCCESS);
  ASSERT_EQ(withCid.PowerUp(), IFD_SUCCESS);
  Bytes answer;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(withoutCid.Transmit(kSelect, answer), IFD_SUCCESS) << round;
    EXPECT_EQ(answer, (Bytes{0x90, 0x00})) << round;
    ASSERT_EQ(withCid.Transmit(kSelect, answer), IFD_SUCCESS) << round;
    EXPECT_EQ(answer, (Bytes{0x90, 0x00})) << round;
  }
  for (const Bytes& block : plainCard->ReceivedBlocks()) {
    if (block.size() > 1 && block[0] != 0xE0) {
      EXPECT_EQ(block[0] & 0x08, 0) << "a block with CID";
    }
  }
}

}  // namespace
