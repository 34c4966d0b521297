// The USB transport's report framing, waits and device choice, against the fake HID
// device at the platform layer's edge.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "tests/hid/FakeHid.h"
#include "transport/WINUsb.h"

namespace krdx::test {
namespace {

constexpr uint16_t kVendor = 0x051A;
constexpr uint16_t kProduct = 0x511B;
constexpr char kReaderPath[] = "/dev/hidraw3";

// Values wrap after 255: in a 300-byte frame counted from 1, index 255 holds 0. Runs longer than
// 256 therefore repeat, but neighbouring reports still differ.
std::vector<uint8_t> Counting(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// A report: id 0, then `header` bytes as given, then frame bytes [from, from + count).
Report Expected(const std::vector<uint8_t>& frame, std::vector<uint8_t> header, size_t from,
                size_t count) {
  // Starts as all zeros, so padding is part of what is compared. Header {36} with 36 bytes from 64
  // gives 0, 36, frame[64] to frame[99] and 27 zeros. Header and count together must not exceed
  // 64, or the writes run past the report.
  Report report(platform::kHidReportSize, 0);
  size_t at = 1;
  for (uint8_t byte : header) report[at++] = byte;
  for (size_t i = 0; i < count; ++i) report[at++] = frame[from + i];
  return report;
}

class UsbTransport : public ::testing::Test {
 protected:
  void SetUp() override { hid.AddDevice(kVendor, kProduct, kReaderPath); }

  // The transport, created after the devices are in place (it lists them when built).
  CWINUsb& OpenReader() {
    usb = std::make_unique<CWINUsb>();
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. If the open fails, the test goes on with a closed transport.
    EXPECT_TRUE(usb->Open(kVendor, kProduct, 0));
    return *usb;
  }

  // Declared before usb so that the transport is destroyed first and can still close its device
  // through the fake.
  FakeHid hid;
  std::unique_ptr<CWINUsb> usb;
};

// One frame length and the reports it must be cut into. Each piece names a range of the frame, so
// the expected bytes are built from the same frame that is sent.
struct FramingCase {
  size_t length;
  // Each expected report: its header bytes, first frame byte and count.
  struct Piece {
    std::vector<uint8_t> header;
    size_t from;
    size_t count;
  };
  std::vector<Piece> reports;
};

class UsbWriteFraming : public UsbTransport,
                        public ::testing::WithParamInterface<FramingCase> {};

TEST_P(UsbWriteFraming, CutsTheFrameIntoReports) {
  const FramingCase& c = GetParam();
  const std::vector<uint8_t> frame = Counting(c.length);
  ASSERT_TRUE(OpenReader().WriteFrame(frame.data(), static_cast<int32_t>(frame.size())));

  // Checked first because the loop indexes the writes by the expected count.
  ASSERT_EQ(c.reports.size(), hid.Writes().size());
  for (size_t i = 0; i < c.reports.size(); ++i) {
    const auto& piece = c.reports[i];
    EXPECT_EQ(Expected(frame, piece.header, piece.from, piece.count), hid.Writes()[i].report)
        << "report " << i;
    EXPECT_EQ(kReaderPath, hid.Writes()[i].path);
    EXPECT_EQ(kHidWriteWaitMs, hid.Writes()[i].waitMs);
  }
}

// The first report takes 64 bytes without a header and each later one up to 63. A last part of
// exactly 63 is marked 63, as for length 127; 0xFF is used only when yet another report follows,
// as for 128. Length 300 is 64 + 3 * 63 + 47.
INSTANTIATE_TEST_SUITE_P(
    Lengths, UsbWriteFraming,
    ::testing::Values(
        FramingCase{10, {{{}, 0, 10}}},                                    // 54 zeros follow
        FramingCase{64, {{{}, 0, 64}}},                                    // exactly one
        FramingCase{65, {{{}, 0, 64}, {{1}, 64, 1}}},                      // one byte over
        FramingCase{100, {{{}, 0, 64}, {{36}, 64, 36}}},                   // header 36
        FramingCase{127, {{{}, 0, 64}, {{63}, 64, 63}}},                   // full second
        FramingCase{128, {{{}, 0, 64}, {{0xFF}, 64, 63}, {{1}, 127, 1}}},  // 0xFF, then 1
        FramingCase{300, {{{}, 0, 64},
                          {{0xFF}, 64, 63},
                          {{0xFF}, 127, 63},
                          {{0xFF}, 190, 63},
                          {{47}, 253, 47}}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) {
      return "Frame" + std::to_string(info.param.length);
    });

TEST_F(UsbTransport, WriteRefusesAnEmptyOrMissingFrame) {
  CWINUsb& reader = OpenReader();
  const uint8_t byte = 1;
  EXPECT_FALSE(reader.WriteFrame(&byte, 0));
  EXPECT_FALSE(reader.WriteFrame(&byte, -5));
  EXPECT_FALSE(reader.WriteFrame(nullptr, 10));
  // All three are refused before a report reaches the device. Opening wrote nothing either, so the
  // log must be empty.
  EXPECT_TRUE(hid.Writes().empty());
}

TEST_F(UsbTransport, AWriteThatDoesNotCompleteEndsTheFrame) {
  CWINUsb& reader = OpenReader();
  hid.StallWritesFrom(1);  // the second report is never taken
  const uint32_t before = FakeClock::now;
  // 200 bytes would take four reports, 64 + 63 + 63 + 10, so two logged writes mean that the
  // transport gave up at the stalled one.
  const std::vector<uint8_t> frame = Counting(200);
  EXPECT_FALSE(reader.WriteFrame(frame.data(), 200));
  ASSERT_EQ(2u, hid.Writes().size());  // nothing after the stalled report
  EXPECT_EQ(kHidWriteWaitMs, hid.Writes()[1].waitMs);
  EXPECT_GE(FakeClock::now - before, kHidWriteWaitMs);
}

// An answer frame of n bytes (length byte n - 1, then 2, 3, ...) as the reader sends it.
std::vector<Report> AnswerReports(const std::vector<uint8_t>& frame, uint8_t header = 0xEE) {
  std::vector<Report> reports;
  // The first report has no header and takes up to 64 bytes; the min keeps the range inside a
  // shorter frame.
  std::vector<uint8_t> first(frame.begin(), frame.begin() + std::min<size_t>(frame.size(), 64));
  reports.push_back(DataReport(first));
  for (size_t at = 64; at < frame.size(); at += 63) {
    // The header is 0xEE and not a count, so the transport can rebuild the frame only by working
    // out from the length byte how much is missing. It must not be 0, or the report would be
    // passed over as empty.
    std::vector<uint8_t> data{header};
    // Filler after the frame's end shows that the transport takes only what is missing.
    for (size_t i = 0; i < 63; ++i) data.push_back(at + i < frame.size() ? frame[at + i] : 0xAB);
    reports.push_back(DataReport(data));
  }
  return reports;
}

std::vector<uint8_t> AnswerFrame(size_t n) {
  std::vector<uint8_t> frame = Counting(n, 2);
  // The length byte leaves itself out: AnswerFrame(10) is 9, 3, 4 and so on up to 11. It fits one
  // byte up to n = 256, the longest frame tested; 257 would wrap to 0.
  frame[0] = static_cast<uint8_t>(n - 1);
  return frame;
}

struct AnswerCase {
  size_t length;
  size_t reports;
};

class UsbReadFraming : public UsbTransport, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UsbReadFraming, CollectsTheAnswerFromReports) {
  CWINUsb& reader = OpenReader();
  const std::vector<uint8_t> frame = AnswerFrame(GetParam().length);
  const std::vector<Report> reports = AnswerReports(frame);
  ASSERT_EQ(GetParam().reports, reports.size());
  for (const Report& report : reports) hid.QueueInput({report});
  // Queued behind the whole answer, so one report left at the end shows that the read stopped
  // exactly at the frame's last report.
  hid.QueueInput({DataReport({0x99})});  // the next answer's, not to be touched

  uint8_t buffer[300];
  std::memset(buffer, 0x5A, sizeof buffer);
  ASSERT_TRUE(reader.ReadFrame(buffer, sizeof buffer, 1000));
  EXPECT_EQ(frame, std::vector<uint8_t>(buffer, buffer + frame.size()));
  EXPECT_EQ(1u, hid.QueuedInputs());
}

// 64 and 127 fill their last report completely, while 65 and 128 go one byte over. 256 is 64 + 3 *
// 63 + 3, hence five reports.
INSTANTIATE_TEST_SUITE_P(Lengths, UsbReadFraming,
                         ::testing::Values(AnswerCase{10, 1}, AnswerCase{64, 1},
                                           AnswerCase{65, 2}, AnswerCase{127, 2},
                                           AnswerCase{128, 3}, AnswerCase{256, 5}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           return "Frame" + std::to_string(info.param.length);
                         });

TEST_F(UsbTransport, ReadPassesOverReportsStartingWithZero) {
  CWINUsb& reader = OpenReader();
  const std::vector<uint8_t> frame = AnswerFrame(100);
  const std::vector<Report> reports = AnswerReports(frame);
  // The first data byte alone decides: this report is skipped although a non-zero byte follows.
  // The same must hold between the two parts of an answer, without losing the 64 bytes already
  // collected.
  hid.QueueInput({DataReport({0x00, 0x77})});
  hid.QueueInput({DataReport({})});
  hid.QueueInput({reports[0]});
  hid.QueueInput({DataReport({0x00, 0x12, 0x34})});  // between the parts of the answer
  hid.QueueInput({reports[1]});

  uint8_t buffer[300] = {};
  ASSERT_TRUE(reader.ReadFrame(buffer, sizeof buffer, 1000));
  EXPECT_EQ(frame, std::vector<uint8_t>(buffer, buffer + frame.size()));
  EXPECT_EQ(0u, hid.QueuedInputs());
}

TEST_F(UsbTransport, OnlyEmptyReportsUntilTheTimeOutFail) {
  CWINUsb& reader = OpenReader();
  // Each empty report takes 7 ms, so 142 of them reach 994 ms and the 143rd reaches 1001, the
  // first moment past the time-out.
  hid.SendEmptyReportsForever(7);
  const uint32_t before = FakeClock::now;
  uint8_t buffer[300];
  EXPECT_FALSE(reader.ReadFrame(buffer, sizeof buffer, 1000));
  const uint32_t waited = FakeClock::now - before;
  EXPECT_GT(waited, 1000u);
  EXPECT_LE(waited, 1000u + 7u);  // the report that crossed the time-out was the last
}

// The wait handed to the device is the larger of the time-out and 1000 ms. The cases put a report
// just inside and just outside that wait.
TEST_F(UsbTransport, EachReportMayTakeAtLeastOneSecond) {
  struct Case {
    uint32_t timeoutMs;
    uint32_t reportDelayMs;
    bool arrives;
    uint32_t wait;
  };
  const Case cases[] = {
      {200, 900, true, 1000},    // a short time-out still allows a second per report
      {200, 1001, false, 1000},
      {0, 999, true, 1000},
      {2000, 1900, true, 2000},  // a longer time-out is the wait itself
      {2000, 2001, false, 2000},
  };
  CWINUsb& reader = OpenReader();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeoutMs << " ms, report after " << c.reportDelayMs);
    hid.QueueInput({DataReport({0x05, 1, 2, 3, 4, 5}), c.reportDelayMs});
    uint8_t buffer[64] = {};
    // The log keeps growing over the cases, so this marks where the entry for this case will be.
    const size_t waitsBefore = hid.ReadWaits().size();
    EXPECT_EQ(c.arrives, reader.ReadReport(buffer, sizeof buffer, c.timeoutMs));
    EXPECT_EQ(c.wait, hid.ReadWaits()[waitsBefore]);
    // A late report has only 1 ms left, as the fake takes the 1000 or 2000 ms waited off its
    // delay. Reading it here also empties the queue for the next case.
    if (c.arrives) {
      EXPECT_EQ(0x05, buffer[0]);
    } else {
      // The late report is still on its way; the next read gets it.
      ASSERT_TRUE(reader.ReadReport(buffer, sizeof buffer, 5000));
      EXPECT_EQ(5, buffer[5]);
    }
  }
}

TEST_F(UsbTransport, ASilentDeviceFailsTheRead) {
  CWINUsb& reader = OpenReader();
  uint8_t buffer[300];
  EXPECT_FALSE(reader.ReadFrame(buffer, sizeof buffer, 500));
  // One wait only: a read that times out ends the frame and is not tried again. The 500 ms asked
  // for were raised to the minimum.
  ASSERT_EQ(1u, hid.ReadWaits().size());
  EXPECT_EQ(kHidMinReportWaitMs, hid.ReadWaits()[0]);
}

TEST_F(UsbTransport, AReportHandedOverInPartsIsJoined) {
  CWINUsb& reader = OpenReader();
  const std::vector<uint8_t> frame = AnswerFrame(40);
  // Split after 20 bytes: the first transfer brings the report id and 19 data bytes, the second
  // the other 45. The second has no report id of its own, so it must be joined on as it is.
  hid.QueueInput({AnswerReports(frame)[0], 1, 20});
  uint8_t buffer[300] = {};
  ASSERT_TRUE(reader.ReadFrame(buffer, sizeof buffer, 1000));
  EXPECT_EQ(frame, std::vector<uint8_t>(buffer, buffer + frame.size()));
}

TEST_F(UsbTransport, ReadReportCopiesAtMostTheLengthAsked) {
  CWINUsb& reader = OpenReader();
  hid.QueueInput({DataReport(Counting(64, 1))});
  uint8_t buffer[16];
  std::memset(buffer, 0x5A, sizeof buffer);
  ASSERT_TRUE(reader.ReadReport(buffer, 8, 1000));
  EXPECT_EQ(Counting(8, 1), std::vector<uint8_t>(buffer, buffer + 8));
  // Bytes past the length asked must keep the fill value, although the report had 64 bytes to
  // give.
  for (size_t i = 8; i < sizeof buffer; ++i) EXPECT_EQ(0x5A, buffer[i]);
  EXPECT_FALSE(reader.ReadReport(nullptr, 64, 1000));
  EXPECT_FALSE(reader.ReadReport(buffer, -1, 1000));
}

TEST_F(UsbTransport, AnAnswerLongerThanTheCapacityIsRefused) {
  CWINUsb& reader = OpenReader();
  // The frame is one byte longer than the capacity passed below. The buffer itself is larger, so
  // the refusal depends on the capacity argument alone.
  for (const Report& report : AnswerReports(AnswerFrame(101))) hid.QueueInput({report});
  uint8_t buffer[300] = {};
  EXPECT_FALSE(reader.ReadFrame(buffer, 100, 1000));
  EXPECT_FALSE(reader.ReadFrame(buffer, 63, 1000));  // below one report
  EXPECT_FALSE(reader.ReadFrame(nullptr, 300, 1000));
}

TEST_F(UsbTransport, NothingMovesOnceClosed) {
  CWINUsb& reader = OpenReader();
  reader.Close();
  EXPECT_TRUE(hid.OpenPaths().empty());
  const std::vector<uint8_t> frame = Counting(10);
  EXPECT_FALSE(reader.WriteFrame(frame.data(), 10));
  uint8_t buffer[64];
  EXPECT_FALSE(reader.ReadReport(buffer, 64, 1000));
  // The fake logs transfers only for open handles, so empty logs mean that nothing moved on an
  // open device.
  EXPECT_TRUE(hid.Writes().empty());
  EXPECT_TRUE(hid.ReadWaits().empty());
}

// Starts with no devices, as these tests are about the listing: each one decides what is present
// before and after the transport is built.
class UsbOpen : public ::testing::Test {
 protected:
  FakeHid hid;
};

TEST_F(UsbOpen, ChoosesByIdsAndIndexInListingOrder) {
  hid.AddDevice(0x046D, 0xC52B, "/dev/hidraw0");  // a keyboard receiver
  hid.AddDevice(kVendor, kProduct, "/dev/hidraw1");
  hid.AddDevice(kVendor, 0x1234, "/dev/hidraw2");
  // Fourth in the listing but index 1 for its ids, because the index counts matching devices only.
  hid.AddDevice(kVendor, kProduct, "/dev/hidraw5");
  struct Case {
    uint16_t vendor, product;
    int32_t index;
    const char* opened;  // null: Open fails
  };
  const Case cases[] = {
      {kVendor, kProduct, 0, "/dev/hidraw1"}, {kVendor, kProduct, 1, "/dev/hidraw5"},
      {kVendor, kProduct, 2, nullptr},        {kVendor, 0x1234, 0, "/dev/hidraw2"},
      {kVendor, 0x1234, 1, nullptr},          {0x1111, 0x2222, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product << " #" << c.index);
    // A new transport per case; its destruction closes the device, so the next case again finds
    // exactly one open path or none.
    CWINUsb usb;
    // 2 + 1 + 1: every listed device is counted once, under its own ids.
    EXPECT_EQ(4, usb.CountDevices(kVendor, kProduct) + usb.CountDevices(kVendor, 0x1234) +
                     usb.CountDevices(0x046D, 0xC52B));
    EXPECT_EQ(2, usb.CountDevices(kVendor, kProduct));
    EXPECT_EQ(c.opened != nullptr, usb.Open(c.vendor, c.product, c.index));
    if (c.opened != nullptr) {
      EXPECT_EQ(std::vector<std::string>{c.opened}, hid.OpenPaths());
      EXPECT_STREQ(c.opened, usb.DevicePath());
    } else {
      EXPECT_TRUE(hid.OpenPaths().empty());
    }
  }
  EXPECT_TRUE(hid.OpenPaths().empty());  // destruction closed every device
}

TEST_F(UsbOpen, ADeviceThatCannotBeOpenedFails) {
  hid.AddDevice(kVendor, kProduct, "/dev/hidraw1", /*openable=*/false);
  CWINUsb usb;
  // Counting goes by the listing, so a device that cannot be opened still counts and keeps its
  // index.
  EXPECT_EQ(1, usb.CountDevices(kVendor, kProduct));
  EXPECT_FALSE(usb.Open(kVendor, kProduct, 0));
}

TEST_F(UsbOpen, TakesThePathAsListedAtOpenIgnoringCase) {
  hid.AddDevice(kVendor, kProduct, "/dev/HIDRAW1");
  CWINUsb usb;
  // The transport has already noted the upper-case path. The fake's Open compares exactly, so
  // success needs the new spelling, found by matching the noted path without regard to case.
  hid.RenameDevice("/dev/HIDRAW1", "/dev/hidraw1");
  ASSERT_TRUE(usb.Open(kVendor, kProduct, 0));
  EXPECT_EQ(std::vector<std::string>{"/dev/hidraw1"}, hid.OpenPaths());
}

TEST_F(UsbOpen, DevicesAttachedLaterAreNotSeen) {
  CWINUsb usb;
  // The transport lists devices once, when built, so seeing this one takes a new CWINUsb.
  hid.AddDevice(kVendor, kProduct, "/dev/hidraw1");
  EXPECT_EQ(0, usb.CountDevices(kVendor, kProduct));
  EXPECT_FALSE(usb.Open(kVendor, kProduct, 0));
}

}  // namespace
}  // namespace krdx::test
