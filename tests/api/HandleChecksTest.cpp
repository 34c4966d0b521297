// The exports' handle checks: -1 and 0 get the table's values and touch nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "krdxReadCardDriver.h"
#include "reader/CardReader.h"

namespace {

// Runs the exports on handles that name no reader, then on handles opened with no device behind
// them. Marker bytes in the caller's buffers show whether a refused call wrote anything. The open
// tests pass this function as the transfer function; it returns 1 for whatever it is given, so
// opening succeeds without hardware. The handle is then cast back to the reader, and the library's
// globals are read directly.
int32_t KRDX_CALL AcceptEverything(KRDX_HANDLE, int32_t, uint8_t*, int32_t) { return 1; }

class HandleChecksTest : public ::testing::TestWithParam<KRDX_HANDLE> {};

TEST_P(HandleChecksTest, CardFunctionsFailWithoutTouchingTheRecord) {
  const KRDX_HANDLE handle = GetParam();
  CardParamBlock block;
  // The record and the text buffer get different non-zero markers, so even a write of zeros would
  // show in the checks at the end.
  std::memset(&block, 0xA5, sizeof block);
  CardParamBlock before = block;
  char text[128];
  std::memset(text, 0x5A, sizeof text);
  IdentityResult identity{};

  EXPECT_EQ(0, KRDXRequest(handle, 0x26, &block));
  EXPECT_EQ(0, KRDXAnticoll(handle, &block));
  EXPECT_EQ(0, KRDXSelect(handle, &block));
  EXPECT_EQ(0, KRDXGetCardNo(handle, 0x26, &block));
  EXPECT_EQ(0, KRDXBeep(handle, 10));
  EXPECT_EQ(0, KRDXResetCpuCard(handle, &block));
  EXPECT_EQ(0, KRDXResetCpuCardNoGetCardNo(handle, &block));
  EXPECT_EQ(0, KRDXSendCpuCommand(handle, 0, &block));
  EXPECT_EQ(0, KRDXSendCOSCommand(handle, &block));
  EXPECT_EQ(0, KRDXSetCardType(handle, 'A'));
  EXPECT_EQ(0, KRDXRequestB(handle, 0, &block));
  EXPECT_EQ(0, KRDXSelectB(handle, &block));
  EXPECT_EQ(0, KRDXGetDeviceNo(handle, text, sizeof text));
  EXPECT_EQ(0, KRDXGetMcuSerailNo(handle, text, sizeof text));
  EXPECT_EQ(0, KRDXGetTwoGenerationIDCardNo(handle, text, sizeof text));
  EXPECT_EQ(0, KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", 7100, &identity, 1));
  // No result is checked for these three: they have to come back, and the text marker below covers
  // the buffer given to the first.
  KRDXGetTwoIdErrorInfo(handle, 0, text, sizeof text);
  KRDXSetIdCallBack(handle, nullptr);
  KRDXCloseDevice(handle);

  EXPECT_EQ(0, std::memcmp(&block, &before, sizeof block));
  // ASSERT ends the test at the first changed byte instead of reporting up to 128 of them.
  for (char c : text) ASSERT_EQ(0x5A, static_cast<unsigned char>(c));
}

INSTANTIATE_TEST_SUITE_P(NoReader, HandleChecksTest,
                         ::testing::Values(KRDX_INVALID_HANDLE, KRDX_HANDLE{0}),
                         [](const ::testing::TestParamInfo<KRDX_HANDLE>& info) {
                           // Test name suffixes may hold just letters, digits and underscores, so
                           // -1 needs a word.
                           return info.param == KRDX_INVALID_HANDLE ? "MinusOne" : "Null";
                         });

// The two getters differ for -1: the general one answers -1, the identity one 0. For handle 0 both
// answer 1.
TEST(ErrorCodeGetters, AnswerTheTableValuesForMissingReaders) {
  EXPECT_EQ(-1, KRDXGetErrorCode(KRDX_INVALID_HANDLE));
  EXPECT_EQ(1, KRDXGetErrorCode(0));
  EXPECT_EQ(0, KRDXGetTwoIdErrorCode(KRDX_INVALID_HANDLE));
  EXPECT_EQ(1, KRDXGetTwoIdErrorCode(0));
}

TEST(OpenThroughTransferFunction, GivesAHandleWithoutAnyDevice) {
  // Cleared first, so the non-null check further down proves that this open set it and not an
  // earlier test.
  krdx::g_cardTransfer = nullptr;
  const KRDX_HANDLE handle = KRDXOpenDevice("COM99", 0, 0, 0, 0, AcceptEverything);
  ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  auto* reader = reinterpret_cast<krdx::CCardReader*>(handle);
  // With a transfer function given, the port name opens no transport: each of the three pointers
  // stays null.
  EXPECT_EQ(nullptr, reader->serialTransport);
  EXPECT_EQ(nullptr, reader->usbTransport);
  EXPECT_EQ(nullptr, reader->tcpTransport);
  EXPECT_NE(nullptr, krdx::g_cardTransfer);
  EXPECT_EQ(0, KRDXGetErrorCode(handle));
  EXPECT_EQ(0, KRDXGetTwoIdErrorCode(handle));
  KRDXCloseDevice(handle);
}

TEST(CpuCardExports, MakeTheirHandleCurrentEvenWithoutARecord) {
  const KRDX_HANDLE handle = KRDXOpenDevice(nullptr, 0, 0, 0, 0, AcceptEverything);
  ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  auto* reader = reinterpret_cast<krdx::CCardReader*>(handle);
  using Export = int32_t(KRDX_CALL*)(KRDX_HANDLE, CardParamBlock*);
  for (Export call : {Export{KRDXResetCpuCard}, Export{KRDXSendCOSCommand},
                      Export{KRDXResetCpuCardNoGetCardNo}}) {
    // Reset on each round, so each export has to set the global itself.
    krdx::g_currentReader = nullptr;
    // The call fails for the null record, yet the reader becomes current: that step does not
    // depend on the record.
    EXPECT_EQ(0, call(handle, nullptr));
    EXPECT_EQ(reader, krdx::g_currentReader);
  }
  KRDXCloseDevice(handle);
  EXPECT_EQ(reader, krdx::g_currentReader) << "closing leaves the current reader alone";
}

TEST(IdentityRead, PortZeroOrNoAddressIsRefusedAtOnce) {
  const KRDX_HANDLE handle = KRDXOpenDevice(nullptr, 0, 0, 0, 0, AcceptEverything);
  IdentityResult result;
  // The marker shows that a refused read does not even clear the result.
  std::memset(&result, 0x33, sizeof result);
  EXPECT_EQ(0, KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", 0, &result, 1));
  EXPECT_EQ(0, KRDXGetTwoIdInfoByPsamServer(handle, nullptr, 7100, &result, 1));
  for (size_t i = 0; i < sizeof result; ++i) {
    ASSERT_EQ(0x33, reinterpret_cast<const uint8_t*>(&result)[i]);
  }
  KRDXCloseDevice(handle);
}

}  // namespace
