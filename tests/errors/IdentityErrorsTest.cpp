// The identity error codes as the host sees them: the name table, the code getter and the
// name export's buffer rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "identity/IdentityErrors.h"
#include "krdxReadCardDriver.h"

namespace krdx {
namespace {

// Not zero, so that a stray NUL written into the buffer is noticed as well.
constexpr unsigned char kUntouched = 0x5A;

// The host's pipe is never used by these tests: naming an error asks nothing of the reader.
int32_t KRDX_CALL SilentPipe(KRDX_HANDLE, int32_t, uint8_t*, int32_t) { return 1; }

class OpenReader : public ::testing::Test {
 protected:
  // With a transfer function the device opens without an address or port, so these tests need no
  // reader.
  void SetUp() override {
    handle_ = KRDXOpenDevice(nullptr, 0, 0, 0, 0, SilentPipe);
    ASSERT_NE(KRDX_INVALID_HANDLE, handle_);
    std::memset(buffer_, kUntouched, sizeof buffer_);
  }
  void TearDown() override { KRDXCloseDevice(handle_); }

  // Looks at the whole buffer from the given index on; 0 asks whether nothing was written at all.
  bool BufferUntouchedFrom(std::size_t from) const {
    for (std::size_t i = from; i < sizeof buffer_; ++i) {
      if (static_cast<unsigned char>(buffer_[i]) != kUntouched) return false;
    }
    return true;
  }

  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
  // Twice the 64 bytes that most calls announce, so a write beyond the announced size still lands
  // inside the array, where it can be seen.
  char buffer_[128];
};

TEST(IdentityErrorTableTest, NamesFollowTheirCodesAndFitTheMinimumBuffer) {
  struct Known {
    IdentityError code;
    const char* name;
  };
  // Spot checks across the table, including both ends and the longest name.
  const Known known[] = {
      {TIEC_NO_ERROR, "TIEC_NO_ERROR"},
      {TIEC_IPADDRESS, "TIEC_IPADDRESS"},
      {TIEC_RECEIVE_INTERNAL_AUTHENTICATE, "TIEC_RECEIVE_INTERNAL_AUTHENTICATE"},
      {TIEC_CONNECT_SERVER, "TIEC_CONNECT_SERVER"},
      {TIEC_SAMV_BUSY, "TIEC_SAMV_BUSY"},
      {TIEC_CONNECT_DISPATCH_SERVER, "TIEC_CONNECT_DISPATCH_SERVER"},
      {TIEC_SEND_NETWORK_ERROR, "TIEC_SEND_NETWORK_ERROR"},
      {TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA, "TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA"},
      {TIEC_DOMAIN_NAME_ERROR, "TIEC_DOMAIN_NAME_ERROR"},
  };
  for (const Known& k : known) EXPECT_STREQ(k.name, readIdentityErrorName(k.code));
  // Pins two numbers as well as the names, since hosts see the codes as plain integers.
  EXPECT_EQ(24, TIEC_CONNECT_SERVER);
  EXPECT_EQ(53, TIEC_DOMAIN_NAME_ERROR);

  std::size_t longest = 0;
  for (int32_t code = 0; code < kIdentityErrorCount; ++code) {
    const char* name = readIdentityErrorName(code);
    ASSERT_NE(nullptr, name) << code;
    EXPECT_EQ(0, std::strncmp("TIEC_", name, 5)) << name;
    longest = std::max(longest, std::strlen(name));
    // Comparing only with smaller codes covers each pair once; two codes with the same name would
    // fail here.
    for (int32_t other = 0; other < code; ++other) {
      EXPECT_STRNE(readIdentityErrorName(other), name) << code << " and " << other;
    }
  }
  // TIEC_RECEIVE_INTERNAL_AUTHENTICATE has 34 characters, 35 with its NUL. A longer name needs
  // this number changed and must still fit the minimum buffer.
  EXPECT_EQ(34u, longest);
  EXPECT_LT(longest + 1, kIdentityErrorNameBufferSize);
}

TEST(IdentityErrorTableTest, CodesOutsideTheTableHaveNoName) {
  // The last code is 53, so 54 is the first one past the end.
  for (int32_t code : {-1, 54, 55, 1000, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(nullptr, readIdentityErrorName(code)) << code;
  }
}

TEST_F(OpenReader, EveryNameRoundTripsThroughTheExport) {
  for (int32_t code = 0; code < kIdentityErrorCount; ++code) {
    // Filled again for each code, or the rest of a longer earlier name would look like a write
    // past the NUL.
    std::memset(buffer_, kUntouched, sizeof buffer_);
    KRDXGetTwoIdErrorInfo(handle_, code, buffer_, 64);
    const std::string written(buffer_);
    EXPECT_EQ(readIdentityErrorName(code), written);
    // Name, one NUL, and nothing more.
    EXPECT_TRUE(BufferUntouchedFrom(written.size() + 1)) << written;
  }
}

TEST_F(OpenReader, ConnectServerWritesNameAndNulOnly) {
  KRDXGetTwoIdErrorInfo(handle_, TIEC_CONNECT_SERVER, buffer_, 64);
  // 19 characters and the NUL; memcmp compares the NUL too.
  EXPECT_EQ(0, std::memcmp("TIEC_CONNECT_SERVER\0", buffer_, 20));
  EXPECT_TRUE(BufferUntouchedFrom(20));
}

struct RefusedCall {
  int32_t code;
  uint32_t size;
};

class RefusedNameTest : public OpenReader, public ::testing::WithParamInterface<RefusedCall> {};

TEST_P(RefusedNameTest, WritesNothing) {
  KRDXGetTwoIdErrorInfo(handle_, GetParam().code, buffer_, GetParam().size);
  EXPECT_TRUE(BufferUntouchedFrom(0));
}

// 63 is refused although TIEC_NO_ERROR needs only 14 bytes: the limit is the fixed minimum and not
// the length of the name. A large size does not help a code without a name.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedNameTest,
                         ::testing::Values(RefusedCall{TIEC_NO_ERROR, 63},
                                           RefusedCall{TIEC_CONNECT_SERVER, 0},
                                           RefusedCall{54, 64}, RefusedCall{-1, 64},
                                           RefusedCall{54, 0xFFFFFFFFu}));

TEST_F(OpenReader, SmallestAcceptedSizeAndAnyLargerOneWrite) {
  // The two largest sizes would be negative as signed numbers, so they must be compared unsigned.
  // They also exceed the real buffer, which is why the export may not pad up to the announced
  // size.
  for (uint32_t size : {64u, 65u, 0x80000000u, 0xFFFFFFFFu}) {
    std::memset(buffer_, kUntouched, sizeof buffer_);
    KRDXGetTwoIdErrorInfo(handle_, TIEC_NO_ERROR, buffer_, size);
    EXPECT_STREQ("TIEC_NO_ERROR", buffer_) << size;
    EXPECT_TRUE(BufferUntouchedFrom(sizeof "TIEC_NO_ERROR")) << size;
  }
}

TEST_F(OpenReader, NullBufferIsRefused) {
  KRDXGetTwoIdErrorInfo(handle_, TIEC_NO_ERROR, nullptr, 64);  // must not crash
  SUCCEED();
}

TEST_F(OpenReader, NewReaderReportsNoErrorAndNoHandleValuesHoldTheirOwn) {
  EXPECT_EQ(TIEC_NO_ERROR, KRDXGetTwoIdErrorCode(handle_));
  // The two values that stand for no reader give different codes, 0 for the invalid handle and 1
  // for a zero handle, but neither gets a name written.
  EXPECT_EQ(0, KRDXGetTwoIdErrorCode(KRDX_INVALID_HANDLE));
  EXPECT_EQ(1, KRDXGetTwoIdErrorCode(0));
  for (KRDX_HANDLE none : {KRDX_INVALID_HANDLE, KRDX_HANDLE{0}}) {
    KRDXGetTwoIdErrorInfo(none, TIEC_NO_ERROR, buffer_, 64);
    EXPECT_TRUE(BufferUntouchedFrom(0));
  }
}

}  // namespace
}  // namespace krdx
