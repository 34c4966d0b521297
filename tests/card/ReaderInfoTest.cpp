// The reader's own commands through the exports: beeper, card type and its register
// follow-up, device number texts, MCU serial, end to end on the simulated reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/card/SimReader.h"

namespace krdx::testing {
namespace {

// Drives the commands that concern the reader itself and compares both what the caller gets and
// what the simulator logged. Each test sets up the simulated reader, such as its device type,
// serial, registers or a fault, calls one export, then checks the command codes in order. Setting
// the card type is the longest path: the letter goes out with code 20, the device number is asked
// with 31, and an unknown device type leads on to register commands with 213. Those later steps do
// not affect the result of the call.
class ReaderInfoTest : public BothRoutes {};

// 0x7ABCD keeps 0xABCD and is sent as CD AB; the higher bits are dropped without an error.
TEST_P(ReaderInfoTest, BeepSendsLow16BitsLowByteFirst) {
  ASSERT_EQ(1, KRDXBeep(handle, 0x7ABCD));
  EXPECT_EQ((Bytes{0xCD, 0xAB}), reader().LastPayload());
  EXPECT_EQ(0xABCD, sim().LastBeep().value_or(0));
  EXPECT_EQ((std::vector<int>{11}), reader().Codes());
}

// ---- device number ----------------------------------------------------------------------

struct DeviceText {
  uint32_t type;
  const char* text;  // for serial bytes 11 22 33 44
};

// A known type gives a prefix, then the type and the serial as eight hex digits each. Type 0x1002
// with serial 0x44332211 gives R5-S, 00001002 and 44332211, so the serial bytes appear in reverse
// of their order in the payload. An unknown type gives the error text, and the call still returns
// 1.
const DeviceText kDeviceTexts[] = {
    {0x1002, "R5-S0000100244332211"}, {0x1003, "R5-U0000100344332211"},
    {0x2002, "R8-U0000200244332211"}, {0x3001, "R2-U0000300144332211"},
    {0x3002, "R2-W0000300244332211"}, {0x6001, "R7-E0000600144332211"},
    {0x7001, "R4-U0000700144332211"}, {0x8001, "R9-U0000800144332211"},
    {0x9001, "R3-E0000900144332211"}, {0x4242, "Device Type Error"},
    {0x00013001, "Device Type Error"},  // the whole 32-bit type is compared
};

TEST_P(ReaderInfoTest, DeviceNumberTexts) {
  sim().SetDeviceSerial(0x44332211);  // payload bytes 11 22 33 44
  for (const DeviceText& c : kDeviceTexts) {
    SCOPED_TRACE(c.text);
    sim().SetDeviceType(c.type);
    char text[40];
    std::memset(text, 0x5A, sizeof text);
    // 32 is the smallest size accepted, although the longest text here has 20 characters.
    ASSERT_EQ(1, KRDXGetDeviceNo(handle, text, 32));
    EXPECT_STREQ(c.text, text);
    EXPECT_EQ(0, KRDXGetErrorCode(handle));
  }
}

TEST_P(ReaderInfoTest, DeviceNumberNeeds32Bytes) {
  char text[40];
  std::memset(text, 0x5A, sizeof text);
  // Size and pointer are checked before anything is sent; a null pointer is refused even with a
  // sufficient size.
  EXPECT_EQ(0, KRDXGetDeviceNo(handle, text, 31));
  EXPECT_EQ(0, KRDXGetDeviceNo(handle, nullptr, 40));
  EXPECT_TRUE(reader().Codes().empty());
  EXPECT_EQ(0x5A, text[0]);
}

TEST_P(ReaderInfoTest, FailedDeviceNumberLeavesTheBuffer) {
  sim().InjectFault({sim::FaultKind::kStatusError, 0x61});
  char text[32];
  std::memset(text, 0x5A, sizeof text);
  EXPECT_EQ(0, KRDXGetDeviceNo(handle, text, sizeof text));
  EXPECT_EQ(0x61, KRDXGetErrorCode(handle));
  // A failed exchange leaves this buffer as it was, unlike the MCU serial, which clears its buffer
  // first.
  EXPECT_EQ(0x5A, text[0]);
}

// ---- MCU serial ---------------------------------------------------------------------------

std::string UpperHex(const Bytes& bytes, size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Bounded by the count and by the bytes present, so a count larger than the serial is harmless.
  for (size_t i = 0; i < count && i < bytes.size(); ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

struct McuCase {
  size_t serialBytes;
  uint32_t bufferSize;
  size_t characters;  // hex characters written
};

TEST_P(ReaderInfoTest, McuSerialShortAndLongAnswers) {
  // Each byte takes two characters, and the text is cut at the buffer's size. 31 bytes give 62
  // characters with room for a NUL, 32 fill all 64 without one, and 40 bytes are cut to the first
  // 32 in a 64-byte buffer but fit whole in 100.
  for (const McuCase c : {McuCase{12, 64, 24}, McuCase{31, 64, 62}, McuCase{32, 64, 64},
                          McuCase{40, 64, 64}, McuCase{40, 100, 80}, McuCase{0, 64, 0},
                          McuCase{251, 600, 502}}) {
    SCOPED_TRACE(c.serialBytes);
    Bytes serial(c.serialBytes);
    for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>(0x1F * i + 3);
    sim().SetMcuSerial(serial);
    // Eight extra marker bytes behind the stated size catch a write past the end.
    std::vector<char> buffer(c.bufferSize + 8, 0x5A);
    ASSERT_EQ(1, KRDXGetMcuSerailNo(handle, buffer.data(), c.bufferSize));
    EXPECT_EQ(UpperHex(serial, c.characters / 2), std::string(buffer.data(), c.characters));
    // The rest of the buffer is cleared (so there is no NUL when the text fills it) and
    // nothing past it is touched.
    EXPECT_EQ(std::vector<char>(c.bufferSize - c.characters, 0),
              std::vector<char>(buffer.begin() + static_cast<long>(c.characters),
                                buffer.begin() + c.bufferSize));
    EXPECT_EQ(std::vector<char>(8, 0x5A),
              std::vector<char>(buffer.begin() + c.bufferSize, buffer.end()));
  }
}

TEST_P(ReaderInfoTest, McuSerialNeeds64BytesAndClearsOnFailure) {
  char buffer[64];
  std::memset(buffer, 0x5A, sizeof buffer);
  // Too small a buffer is refused untouched. From 64 on it is zeroed even if the exchange then
  // fails, so old text never passes for a serial.
  EXPECT_EQ(0, KRDXGetMcuSerailNo(handle, buffer, 63));
  EXPECT_TRUE(reader().Codes().empty());
  EXPECT_EQ(0x5A, buffer[0]);

  sim().InjectFault({sim::FaultKind::kBadChecksum});
  EXPECT_EQ(0, KRDXGetMcuSerailNo(handle, buffer, 64));
  EXPECT_EQ(5, KRDXGetErrorCode(handle));
  EXPECT_EQ(std::string(64, '\0'), std::string(buffer, 64));
}

// ---- card type ----------------------------------------------------------------------------

struct CardTypeCase {
  const char* name;
  int32_t argument;
  int letterSent;  // -1: refused, nothing sent
};

TEST_P(ReaderInfoTest, CardTypeLetters) {
  // Lower case is folded to upper and just the low byte counts: 0x141 becomes 0x41, the letter A.
  for (const CardTypeCase c : {CardTypeCase{"UpperA", 'A', 'A'}, CardTypeCase{"LowerB", 'b', 'B'},
                               CardTypeCase{"LowerC", 'c', 'C'}, CardTypeCase{"UpperF", 'F', 'F'},
                               CardTypeCase{"HighBitsIgnored", 0x141, 'A'},
                               CardTypeCase{"D", 'D', -1}, CardTypeCase{"LowerD", 'd', -1},
                               CardTypeCase{"Digit", '1', -1}, CardTypeCase{"Zero", 0, -1}}) {
    SCOPED_TRACE(c.name);
    // The log is emptied each round, because the checks below count its entries from the start.
    sim().ClearLog();
    const int32_t result = KRDXSetCardType(handle, c.argument);
    if (c.letterSent < 0) {
      EXPECT_EQ(0, result);
      EXPECT_TRUE(reader().Codes().empty());
      continue;
    }
    EXPECT_EQ(1, result);
    const auto log = sim().Log();
    ASSERT_EQ(2u, log.size()) << "the letter, then the device number; a known type stops there";
    EXPECT_EQ(20, log[0].code);
    EXPECT_EQ(Bytes{static_cast<uint8_t>(c.letterSent)}, log[0].payload);
    EXPECT_EQ(31, log[1].code);
    EXPECT_EQ(c.letterSent, sim().CardTypeLetter().value_or(0));
  }
}

TEST_P(ReaderInfoTest, UnknownDeviceTypeWithProbeAnswerWritesSixRegisters) {
  sim().SetDeviceType(sim::kUnknownDeviceType);
  sim().EnableRegisterFollowUp();
  ASSERT_EQ(1, KRDXSetCardType(handle, 'a'));
  const auto log = sim().Log();
  // The first entry reads register 0x37, and its answer decides whether the rest follow. The other
  // six start with 1 and write a value to a register, in this order.
  const std::vector<Bytes> expected213 = {
      {0, 0x37, 0},    {1, 0x18, 0x94}, {1, 0x23, 0xC0}, {1, 0x27, 0xC4},
      {1, 0x28, 0x3F}, {1, 0x29, 0x24}, {1, 0x26, 0x73},
  };
  ASSERT_EQ(2 + expected213.size(), log.size());
  EXPECT_EQ(20, log[0].code);
  EXPECT_EQ(31, log[1].code);
  for (size_t i = 0; i < expected213.size(); ++i) {
    EXPECT_EQ(213, log[2 + i].code);
    EXPECT_EQ(expected213[i], log[2 + i].payload) << "register command " << i;
  }
  EXPECT_EQ(0x94, sim().Register(0x18));
  EXPECT_EQ(0x73, sim().Register(0x26));
  EXPECT_EQ(0, KRDXGetErrorCode(handle));
}

TEST_P(ReaderInfoTest, UnknownDeviceTypeWithOtherProbeAnswerOnlyAsks) {
  sim().SetDeviceType(sim::kUnknownDeviceType);
  // With 0xB0 in the probed register the read is answered but no write follows, and the call still
  // returns 1.
  sim().SetRegister(0x37, 0xB0);
  ASSERT_EQ(1, KRDXSetCardType(handle, 'B'));
  EXPECT_EQ((std::vector<int>{20, 31, 213}), reader().Codes());
}

TEST_P(ReaderInfoTest, FailedProbeDoesNotChangeTheResult) {
  sim().SetDeviceType(sim::kUnknownDeviceType);
  sim().EnableRegisterFollowUp();
  sim::Fault probeFails{sim::FaultKind::kStatusError, 0x66};
  // Limits the fault to code 213, so that commands 20 and 31 get through and the probe is what
  // fails.
  probeFails.onlyCode = 213;
  sim().InjectFault(probeFails);
  EXPECT_EQ(1, KRDXSetCardType(handle, 'A'));
  EXPECT_EQ((std::vector<int>{20, 31, 213}), reader().Codes());
  // A call can return 1 and still leave a non-zero code, so the code alone does not tell success.
  EXPECT_EQ(0x66, KRDXGetErrorCode(handle)) << "the code of the last exchange made";
}

TEST_P(ReaderInfoTest, RefusedCardTypeCommandSkipsTheFollowUp) {
  sim().InjectFault({sim::FaultKind::kStatusError, 0x42});
  EXPECT_EQ(0, KRDXSetCardType(handle, 'A'));
  // Once the letter is refused, not even the device number is asked.
  EXPECT_EQ((std::vector<int>{20}), reader().Codes());
  EXPECT_EQ(0x42, KRDXGetErrorCode(handle));
}

INSTANTIATE_TEST_SUITE_P(Routes, ReaderInfoTest, KRDX_ROUTES, RouteName);

}  // namespace
}  // namespace krdx::testing
