// Whole reader conversations over USB: KRDXOpenDevice with an empty port text, the fake
// HID device at the platform layer's edge, and the simulated reader behind it taking the
// output reports and answering with input reports as a real reader's firmware does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krdxReadCardDriver.h"
#include "sim/Framing.h"
#include "sim/CardFactory.h"
#include "sim/ReaderSim.h"
#include "sim/identity/IdentityData.h"
#if !defined(_WIN32)  // the in-process security-module server is POSIX only
#include "sim/server/SamServer.h"
#endif
#include "tests/hid/FakeHid.h"

namespace krdx::test {
namespace {

// A Type A card that answers every raw transfer with fixed bytes.
class FixedAnswerCard : public sim::Card {
 public:
  sim::CardFamily Family() const override { return sim::CardFamily::kTypeA; }
  std::string Describe() const override { return "fixed-answer card"; }
  bool Transfer(const sim::Bytes&, sim::Bytes& out) override {
    // Two bytes whatever the request was, which is why the long-command test can expect a response
    // length of 2 for every size.
    out = {0x90, 0x00};
    return true;
  }
};

// Joins the driver to the simulated reader. Each output report is fed to the framer; once a frame
// is complete the simulator answers it and the answer's reports are queued as input. This all
// happens inside the driver's own write, so the answer is waiting before its first read.
class UsbReader : public ::testing::Test {
 protected:
  void SetUp() override {
    hid.AddDevice(0x046D, 0xC52B, "/dev/hidraw0");  // not a reader
    hid.AddDevice(0x051A, 0x511B, "/dev/hidraw1");
    hid.SetResponder([this](FakeHid& device, const Report& output) {
      // A silent reader does not even feed the framer, so the simulator never sees the command.
      if (silent) return;
      // The report id at index 0 is skipped. A frame that needs more reports gives no value yet,
      // so a 100-byte command is answered only on its second report.
      std::optional<sim::Bytes> frame = framer.FeedOutputReport(output.data() + 1);
      if (!frame) return;
      for (const auto& report : sim::HidReportFramer::AnswerReportsWithId(sim.HandleFrame(*frame))) {
        device.QueueInput({Report(report.begin(), report.end())});
      }
    });
  }
  void TearDown() override {
    // Closed here, while the fake is still installed; the fixture's members are destroyed only
    // after TearDown.
    if (handle != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle);
  }

  void OpenDefault() {
    // Empty port text selects USB, and zero ids stand for the reader's own, so this opens
    // /dev/hidraw1 and not the first device listed.
    handle = KRDXOpenDevice("", 0, 0, 0, 0, nullptr);
    ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  }

  // The frame bytes carried by the output reports, header bytes left out.
  static std::vector<uint8_t> Carried(const std::vector<FakeHid::WriteCall>& writes) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < writes.size(); ++i) {
      const Report& r = writes[i].report;
      // The first report has 64 frame bytes and no header. Later ones have a header at index 1 and
      // data from index 2, so 128 bytes come back as 64 + 63 + 1. A frame under 64 bytes would
      // come back with its padding, so this suits only longer ones.
      if (i == 0) {
        bytes.insert(bytes.end(), r.begin() + 1, r.end());
      } else {
        // 0xFF means a full 63 bytes with more to follow; any other header is the count itself.
        const size_t count = r[1] == 0xFF ? 63 : r[1];
        bytes.insert(bytes.end(), r.begin() + 2, r.begin() + 2 + count);
      }
    }
    return bytes;
  }

  FakeHid hid;
  sim::ReaderSim sim;
  sim::HidReportFramer framer;
  bool silent = false;
  KRDX_HANDLE handle = KRDX_INVALID_HANDLE;
};

TEST_F(UsbReader, ATenByteCommandIsOneReportWithZerosAfterIt) {
  OpenDefault();
  EXPECT_EQ(std::vector<std::string>{"/dev/hidraw1"}, hid.OpenPaths());
  char text[64] = {};
  ASSERT_EQ(1, KRDXGetDeviceNo(handle, text, sizeof text));
  EXPECT_STREQ("R2-U000030011234567" "8", text);

  // Opening sends nothing, so the one write belongs to the call above.
  ASSERT_EQ(1u, hid.Writes().size());
  const Report& report = hid.Writes()[0].report;
  const sim::Bytes frame = sim.Log().at(0).frame;
  ASSERT_EQ(10u, frame.size());
  // The length byte does not count itself: 9 for a frame of ten bytes.
  EXPECT_EQ(9, frame[0]);
  EXPECT_EQ(0, report[0]);
  EXPECT_EQ(frame, sim::Bytes(report.begin() + 1, report.begin() + 11));
  EXPECT_EQ(sim::Bytes(54, 0), sim::Bytes(report.begin() + 11, report.end()));
  EXPECT_EQ(0, KRDXGetErrorCode(handle));
}

// The frame is 12 bytes longer than the command. 88 gives 100, cut into 64 and 36; 116 gives 128,
// cut into 64, 63 and 1, which is the smallest frame that needs a third report.
struct LongCommandCase {
  uint32_t commandBytes;           // longCommandLength
  size_t frameLength;              // command frame on the wire
  std::vector<uint8_t> headers;    // header bytes of the reports after the first
};

class UsbReaderLongCommand : public UsbReader,
                             public ::testing::WithParamInterface<LongCommandCase> {};

TEST_P(UsbReaderLongCommand, GoesOutInReportsWithTheirHeaders) {
  const LongCommandCase& c = GetParam();
  sim.PlaceCard(std::make_shared<FixedAnswerCard>());
  OpenDefault();
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  // Counting bytes make a lost, repeated or swapped report show up in the comparison. The largest
  // case ends at 116, so no value repeats.
  for (uint32_t i = 0; i < c.commandBytes; ++i) block.longCommand[i] = static_cast<uint8_t>(i + 1);
  block.longCommandLength = c.commandBytes;
  ASSERT_EQ(1, KRDXSendCpuCommand(handle, 0, &block));
  EXPECT_EQ(2u, block.responseLength);
  EXPECT_EQ(0x90, block.response[0]);

  const sim::Bytes frame = sim.Log().at(0).frame;
  ASSERT_EQ(c.frameLength, frame.size());
  // In a long command the first byte is 0xFF and not a length, unlike in the ten-byte command.
  EXPECT_EQ(0xFF, frame[0]);
  ASSERT_EQ(c.headers.size() + 1, hid.Writes().size());
  for (size_t i = 0; i < c.headers.size(); ++i) {
    EXPECT_EQ(c.headers[i], hid.Writes()[i + 1].report[1]) << "report " << i + 1;
  }
  EXPECT_EQ(frame, Carried(hid.Writes()));
  const Report& last = hid.Writes().back().report;
  // The last header is a real count in both cases, never 0xFF, so the padding can be worked out
  // from it: 63 - 36 leaves 27 zeros and 63 - 1 leaves 62.
  const size_t lastCount = c.headers.back();
  EXPECT_EQ(sim::Bytes(63 - lastCount, 0), sim::Bytes(last.begin() + 2 + lastCount, last.end()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, UsbReaderLongCommand,
                         ::testing::Values(LongCommandCase{88, 100, {36}},
                                           LongCommandCase{116, 128, {0xFF, 1}}),
                         [](const ::testing::TestParamInfo<LongCommandCase>& info) {
                           return "Frame" + std::to_string(info.param.frameLength);
                         });

// The cases sit on the report limits: 59 data bytes make a 64-byte answer that just fits one
// report, 60 make 65 and need a second, and 123 make 128, which is 64 + 63 + 1.
struct AnswerCase {
  size_t serialBytes;  // answer data; the answer frame is 5 bytes more
  size_t answerReports;
};

class UsbReaderAnswer : public UsbReader, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UsbReaderAnswer, IsCollectedFromItsReports) {
  const AnswerCase& c = GetParam();
  sim::Bytes serial(c.serialBytes);
  // The values wrap past 0xFF, so the 123-byte serial has a zero at index 96. A zero inside the
  // data must not end the text early.
  for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>(0xA0 + i);
  sim.SetMcuSerial(serial);
  OpenDefault();
  // The longest serial needs 246 hex digits and a terminator.
  char text[300] = {};
  ASSERT_EQ(1, KRDXGetMcuSerailNo(handle, text, sizeof text));

  std::string expected;
  char hex[3];
  for (uint8_t byte : serial) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    expected += hex;
  }
  EXPECT_EQ(expected, text);
  // Checks the test's own premise, that the simulator's answer really filled the number of reports
  // the case is about.
  EXPECT_EQ(c.answerReports,
            sim::HidReportFramer::AnswerReports(sim.Log().at(0).answer).size());
  EXPECT_EQ(0u, hid.QueuedInputs());  // every report of the answer was taken, no more
}

INSTANTIATE_TEST_SUITE_P(Lengths, UsbReaderAnswer,
                         ::testing::Values(AnswerCase{59, 1},     // 64-byte answer
                                           AnswerCase{60, 2},     // 65 bytes
                                           AnswerCase{123, 3}),   // 128 bytes
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           return "Frame" + std::to_string(info.param.serialBytes + 5);
                         });

#if !defined(_WIN32)
// The identity read: dozens of frames of many sizes, the 80-byte file chunks among them.
TEST_F(UsbReader, TheIdentityReadWorksOverReports) {
  sim::SamServer server;
  // Port 0 lets the system pick a free port, which is then read back through Port().
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  sim.PlaceCard(sim::MakeCard("id"));
  OpenDefault();
  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0, sizeof *result);
  ASSERT_EQ(1, KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", server.Port(), result.get(), 5));
  const sim::IdentityData sample = sim::SampleIdentity();
  EXPECT_EQ(0, std::memcmp(result->cardText, sample.text.data(), sample.text.size()));
  EXPECT_EQ(0, std::memcmp(result->cardPhoto, sample.photo.data(), sample.photo.size()));
  EXPECT_GT(result->jpegLength, 0);
  bool longAnswer = false;
  for (const sim::CommandRecord& record : sim.Log()) longAnswer |= record.answer.size() > 64;
  EXPECT_TRUE(longAnswer);  // some answers did take more than one report
}
#endif  // !_WIN32

TEST_F(UsbReader, OnlyEmptyReportsUntilTheTimeOutFailWithErrorThree) {
  OpenDefault();
  // Set only after opening. From here the responder queues nothing, so reads get just the fake's
  // empty reports, and each of those moves the clock by 10 ms.
  silent = true;
  hid.SendEmptyReportsForever(10);
  const uint32_t before = FakeClock::now;
  EXPECT_EQ(0, KRDXBeep(handle, 20));
  EXPECT_EQ(3, KRDXGetErrorCode(handle));
  EXPECT_GT(FakeClock::now - before, 1000u);  // the beeper's answer time-out
  // The upper bound shows that empty reports do not restart the time-out; otherwise the call would
  // go on for as long as they came.
  EXPECT_LT(FakeClock::now - before, 1100u);
}

TEST_F(UsbReader, AWriteThatDoesNotCompleteFailsTheSend) {
  OpenDefault();
  // Index 0 is the beep's own report, as opening wrote none.
  hid.StallWritesFrom(0);
  EXPECT_EQ(0, KRDXBeep(handle, 20));
  EXPECT_EQ(1, KRDXGetErrorCode(handle));  // nothing was received: the caller's 1 stays
  ASSERT_EQ(1u, hid.Writes().size());
  EXPECT_EQ(5000u, hid.Writes()[0].waitMs);
  // A failed send must end the call without a read. The 5000 ms pass only on the fake clock.
  EXPECT_TRUE(hid.ReadWaits().empty());
}

TEST_F(UsbReader, IndexOneWithOneReaderGivesNoHandle) {
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice("", 0, 0, 1, 0, nullptr));
  // The index counts from 0 and only among matching devices, so the other device listed does not
  // make index 1 valid. Null port text is treated like empty text.
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice(nullptr, 0, 0, 1, 0, nullptr));
  EXPECT_TRUE(hid.OpenPaths().empty());
}

TEST_F(UsbReader, IdsAndIndexChooseTheDevice) {
  // A second reader makes index 1 reachable, and the third device can be reached only by giving
  // its ids.
  hid.AddDevice(0x051A, 0x511B, "/dev/hidraw2");
  hid.AddDevice(0x1234, 0x5678, "/dev/hidraw3");
  struct Case {
    int32_t vendor, product, index;
    const char* opened;
  };
  const Case cases[] = {
      {0, 0, 0, "/dev/hidraw1"},
      {0, 0, 1, "/dev/hidraw2"},
      {0x051A, 0x511B, 1, "/dev/hidraw2"},
      {0x1234, 0x5678, 0, "/dev/hidraw3"},
      {0x1234, 0, 0, nullptr},  // product 0 means the reader's 0x511B
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product << " #" << c.index);
    const KRDX_HANDLE h = KRDXOpenDevice("", c.vendor, c.product, c.index, 0, nullptr);
    if (c.opened == nullptr) {
      EXPECT_EQ(KRDX_INVALID_HANDLE, h);
      continue;
    }
    ASSERT_NE(KRDX_INVALID_HANDLE, h);
    EXPECT_EQ(std::vector<std::string>{c.opened}, hid.OpenPaths());
    // Each case must close its device, because the next one expects exactly one open path.
    KRDXCloseDevice(h);
    EXPECT_TRUE(hid.OpenPaths().empty());
  }
}

}  // namespace
}  // namespace krdx::test
