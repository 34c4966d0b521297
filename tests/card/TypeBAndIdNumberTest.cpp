// Type B request and select, and the identity card number, end to end on the simulated
// reader over both routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "identity/IdentityErrors.h"
#include "reader/CardReader.h"
#include "tests/card/SimReader.h"

namespace krdx::testing {
namespace {

// Values wrap at 256: Counting(251, 0x20) runs from 0x20 through 0xFF and goes on from 0x00 to
// 0x1A. No value repeats within 256 bytes, so a copy that lands at a shifted offset shows up in a
// comparison.
Bytes Counting(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// A Type B card whose answers a test chooses, with the card-number command.
class TestTypeBCard : public sim::TypeBCard {
 public:
  TestTypeBCard(Bytes atqb, Bytes attrib) : TypeBCard(std::move(atqb), std::move(attrib)) {}
  // With failSelect set the base class is not asked and answer stays untouched. The request before
  // it still succeeds, which is how a case gets as far as the select and fails there.
  bool SelectB(Bytes& answer) override { return !failSelect && TypeBCard::SelectB(answer); }
  bool TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) override {
    // Mode and command are recorded before silent is looked at, so a test can see what was sent
    // even when the card gives no answer.
    lastMode = mode;
    lastApdu = apdu;
    if (silent) return false;
    out = numberAnswer;
    return true;
  }
  bool failSelect = false;
  bool silent = false;
  // -1 means no command has arrived; a uint8_t mode can never take that value.
  int lastMode = -1;
  Bytes lastApdu;
  // Eight number bytes and the status word 90 00. The tests that expect 0102030405060708 rely on
  // this default.
  Bytes numberAnswer{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x90, 0x00};
};

Bytes WithStatus(Bytes b) {
  b.push_back(0x90);
  b.push_back(0x00);
  return b;
}

const Bytes kAtqb{0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x71};

class TypeBTest : public BothRoutes {
 protected:
  // The returned pointer refers to the card that now lies on the field, so a test can still set
  // its flags and answers after placing it.
  std::shared_ptr<TestTypeBCard> Place(Bytes attrib = {0x08}, Bytes atqb = kAtqb) {
    auto card = std::make_shared<TestTypeBCard>(std::move(atqb), std::move(attrib));
    sim().PlaceCard(card);
    return card;
  }
};

TEST_P(TypeBTest, RequestAndSelectFillData) {
  Place();
  CardParamBlock block = MarkedBlock();
  ASSERT_EQ(1, KRDXRequestB(handle, 0x108, &block));
  EXPECT_EQ(Bytes{0x08}, reader().LastPayload()) << "low 8 bits of the mode";
  EXPECT_EQ(kAtqb, BytesOf(block.data, kAtqb.size()));
  EXPECT_EQ(12, block.dataLength);
  ASSERT_EQ(1, KRDXSelectB(handle, &block));
  EXPECT_EQ(Bytes{}, reader().LastPayload());
  EXPECT_EQ(0x08, block.data[0]);
  EXPECT_EQ(1, block.dataLength);
  // One command each for request and select, in that order; a retry or an extra command would make
  // the list longer.
  EXPECT_EQ((std::vector<int>{27, 28}), reader().Codes());
}

// RequestB keeps to data; SelectB copies its whole answer from offset 16 on, over the
// fields after data, and writes dataLength (offset 80) after the copy.
TEST_P(TypeBTest, LongAnswersStopAtDataForRequestRunOnForSelect) {
  // Comparing the whole record as bytes also catches a write to a field that should have kept its
  // mark.
  const auto recordBytes = [](const CardParamBlock& block) {
    return BytesOf(reinterpret_cast<const uint8_t*>(&block), sizeof block);
  };
  // data holds 64 bytes from offset 16, so it ends where dataLength begins. 63 and 64 fit, 65
  // reaches one byte into dataLength, 68 covers its four bytes exactly, and 100 runs on to offset
  // 116.
  for (size_t n : {63u, 64u, 65u, 68u, 100u, 251u}) {
    SCOPED_TRACE(n);
    const Bytes answer = Counting(n, 0x20);
    Place(answer, answer);
    const int32_t length = static_cast<int32_t>(n);

    CardParamBlock block = MarkedBlock();
    ASSERT_EQ(1, KRDXRequestB(handle, 0, &block));
    Bytes expected = recordBytes(MarkedBlock());
    std::copy(answer.begin(), answer.begin() + static_cast<long>(n < 64 ? n : 64),
              expected.begin() + offsetof(CardParamBlock, data));
    // The length is that of the full answer, even when fewer bytes were stored: for n = 100, data
    // gets 64 bytes and dataLength says 100.
    std::memcpy(expected.data() + offsetof(CardParamBlock, dataLength), &length, sizeof length);
    EXPECT_EQ(expected, recordBytes(block)) << "RequestB";

    // Marked afresh, so that bytes left by RequestB cannot pass for bytes written by SelectB.
    block = MarkedBlock();
    ASSERT_EQ(1, KRDXSelectB(handle, &block));
    expected = recordBytes(MarkedBlock());
    std::copy(answer.begin(), answer.end(), expected.begin() + offsetof(CardParamBlock, data));
    // This has to follow the copy here too. For n = 100 the copy puts 0x60 to 0x63 on dataLength,
    // and the length then replaces them.
    std::memcpy(expected.data() + offsetof(CardParamBlock, dataLength), &length, sizeof length);
    EXPECT_EQ(expected, recordBytes(block)) << "SelectB";
  }
}

TEST_P(TypeBTest, NullRecordsAndTypeACardsFail) {
  EXPECT_EQ(0, KRDXRequestB(handle, 0, nullptr));
  EXPECT_EQ(0, KRDXSelectB(handle, nullptr));
  // A null record is turned down before anything is sent to the reader.
  EXPECT_TRUE(reader().Codes().empty());
  sim().PlaceCard(std::make_shared<sim::TypeACard>(0x0004, Bytes{1, 2, 3, 4}, 0x08));
  CardParamBlock block = ZeroBlock();
  EXPECT_EQ(0, KRDXRequestB(handle, 0, &block));
  EXPECT_EQ(sim::kErrNoCard, KRDXGetErrorCode(handle));
}

// ---- identity card number -----------------------------------------------------------------

int g_callbacks = 0;
// Counts a call only when all four arguments are zero, so a call with other arguments shows up as
// a missing count. The expected results are 0 or 1, so a 77 passed through as the result would
// fail the case.
int32_t KRDX_CALL CountCallback(int32_t a, int32_t b, int32_t c, int32_t d) {
  if (a == 0 && b == 0 && c == 0 && d == 0) ++g_callbacks;
  return 77;
}

struct IdNumberCase {
  const char* name;
  bool onField;      // a Type B card lies on the field
  bool failSelect;
  bool silent;       // the card does not answer the number command
  Bytes answer;
  int32_t result;
  int32_t idError;   // -1: left as it was
  int callbacks;
  const char* text;  // on success
};

// The callback is expected once select has succeeded, whatever the number command then gives. Row
// order matters where idError is -1: the code must stay as the row before left it, so
// AnswerOverCapacity still sees TIEC_GET_NO_RESULT from EmptyAnswer.
const IdNumberCase kIdNumberCases[] = {
    {"Number", true, false, false, {1, 2, 3, 4, 0xA5, 6, 7, 0xF8, 0x90, 0x00}, 1, -1, 1,
     "01020304a50607f8"},
    {"OnlyStatusWord", true, false, false, {0x90, 0x00}, 1, -1, 1, ""},
    {"NoCard", false, false, false, {}, 0, TIEC_REQUESTB, 0, nullptr},
    {"SelectFails", true, true, false, {}, 0, TIEC_SELECTB, 0, nullptr},
    {"CardSilent", true, false, true, {}, 0, TIEC_GET_NO, 1, nullptr},
    {"StatusWord6A82", true, false, false, {1, 2, 3, 4, 5, 6, 7, 8, 0x6A, 0x82}, 0,
     TIEC_GET_NO_RESULT, 1, nullptr},
    {"OneByteAnswer", true, false, false, {0x90}, 0, TIEC_GET_NO_RESULT, 1, nullptr},
    {"EmptyAnswer", true, false, false, {}, 0, TIEC_GET_NO_RESULT, 1, nullptr},
    // 33 bytes with the status word are more than the 32 the number may take: no code.
    {"AnswerOverCapacity", true, false, false, WithStatus(Counting(31, 1)), 0, -1, 1, nullptr},
};

TEST_P(TypeBTest, IdCardNumberCases) {
  ASSERT_EQ(0, KRDXGetTwoIdErrorCode(handle));
  KRDXSetIdCallBack(handle, &CountCallback);
  for (const IdNumberCase& c : kIdNumberCases) {
    SCOPED_TRACE(c.name);
    if (c.onField) {
      auto card = Place();
      card->failSelect = c.failSelect;
      card->silent = c.silent;
      card->numberAnswer = c.answer;
    } else {
      sim().RemoveCard();
    }
    // Cleared for each case, so that log[0] to log[2] below are the request, select and number
    // command of this call alone.
    sim().ClearLog();
    g_callbacks = 0;
    const int32_t idBefore = KRDXGetTwoIdErrorCode(handle);
    char text[64];
    // The fill shows whether text was written. After a failure the first byte must still be 0x5A,
    // and for OnlyStatusWord the empty string proves that a terminator was stored.
    std::memset(text, 0x5A, sizeof text);

    EXPECT_EQ(c.result, KRDXGetTwoGenerationIDCardNo(handle, text, sizeof text));
    EXPECT_EQ(c.idError < 0 ? idBefore : c.idError, KRDXGetTwoIdErrorCode(handle));
    EXPECT_EQ(c.callbacks, g_callbacks);
    if (c.text != nullptr) {
      EXPECT_STREQ(c.text, text);
      const auto log = sim().Log();
      ASSERT_EQ(3u, log.size());
      EXPECT_EQ(Bytes{0x00}, log[0].payload) << "RequestB with mode 0";
      EXPECT_EQ(28, log[1].code);
      EXPECT_EQ((Bytes{0x07, 0x05, 0x00, 0x36, 0x00, 0x00, 0x08}), log[2].payload);
    } else {
      EXPECT_EQ(0x5A, text[0]);
    }
  }
}

// The call wants room for 32 characters whatever the card holds: 31 is refused although this
// number needs just 17 with its terminator. The refusal comes before any command is sent.
TEST_P(TypeBTest, IdCardNumberTextNeedsRoom) {
  Place();
  char text[40];
  EXPECT_EQ(0, KRDXGetTwoGenerationIDCardNo(handle, text, 31));
  EXPECT_EQ(0, KRDXGetTwoGenerationIDCardNo(handle, nullptr, 40));
  EXPECT_TRUE(reader().Codes().empty());
  ASSERT_EQ(1, KRDXGetTwoGenerationIDCardNo(handle, text, 32));
  EXPECT_STREQ("0102030405060708", text);
}

TEST_P(TypeBTest, ReadIdCardNumberNeedsCapacity) {
  Place();
  // The handle is the object's own address, so the class method runs on the same reader as the C
  // functions.
  auto* object = reinterpret_cast<CCardReader*>(handle);
  uint8_t number[32] = {};
  int32_t length = 31;
  EXPECT_EQ(0, object->ReadIdCardNumber(number, &length));
  EXPECT_EQ(0, object->ReadIdCardNumber(nullptr, &length));
  EXPECT_TRUE(reader().Codes().empty());
  // length is the capacity going in and the byte count coming out: 32 goes in, the card answers 10
  // bytes, and 8 come back because the status word is dropped.
  length = 32;
  ASSERT_EQ(1, object->ReadIdCardNumber(number, &length));
  EXPECT_EQ(8, length);
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), BytesOf(number, 8));
}

INSTANTIATE_TEST_SUITE_P(Routes, TypeBTest, KRDX_ROUTES, RouteName);

}  // namespace
}  // namespace krdx::testing
