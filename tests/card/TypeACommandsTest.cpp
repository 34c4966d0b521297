// Type A request, anticollision and select through the exports, end to end on the
// simulated reader over both routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "reader/CardReader.h"
#include "tests/card/SimReader.h"

namespace krdx::testing {
namespace {

// Follows Type A cards from request through anticollision to select, one step at a time and
// through the combined KRDXGetCardNo. Request stores the card type in the record and in the
// reader; anticollision uses the reader's copy to choose between four and eight UID bytes, so the
// steps depend on their order. Records start with marker bytes to show how far each answer
// reaches. The last tests use a card with answers longer than the fields they go to.
struct TypeACase {
  const char* name;
  uint16_t atqa;
  Bytes uid;
  bool eightByteUid;   // the card type is one of the double-size ones
  bool getCardNoSelects;
};

// The card type decides the UID size, not the UID the card holds. 0x0044 is the odd one: it has
// eight UID bytes, yet KRDXGetCardNo does not select it.
const TypeACase kTypeACases[] = {
    {"Atqa0004", 0x0004, {0x11, 0x22, 0x33, 0x44}, false, true},
    {"Atqa0042", 0x0042, {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x80}, true, true},
    {"Atqa0044", 0x0044, {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x80}, true, false},
    {"Atqa0344", 0x0344, {0x08, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F}, true, true},
    // A 7-byte-style UID on a card type that is not double-size: only four bytes come.
    {"Atqa0004LongUid", 0x0004, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, false, true},
};

class TypeATest : public BothRoutes {};

TEST_P(TypeATest, RequestAnticollSelectFillTheRecord) {
  for (const TypeACase& c : kTypeACases) {
    SCOPED_TRACE(c.name);
    sim().PlaceCard(std::make_shared<sim::TypeACard>(c.atqa, c.uid, 0x28));
    sim().ClearLog();
    CardParamBlock block = MarkedBlock();
    // Request writes as many bytes as the answer has, here two of the four in cardType. Markers
    // left in the upper half would change the value and make a double-size card look single-size.
    block.cardType = 0;  // zero-filled where the Request writes

    ASSERT_EQ(1, KRDXRequest(handle, 0x52, &block));
    EXPECT_EQ(c.atqa, block.cardType);
    EXPECT_EQ(2, block.dataLength);
    EXPECT_EQ(Bytes{0x52}, reader().LastPayload());

    ASSERT_EQ(1, KRDXAnticoll(handle, &block));
    EXPECT_EQ(Bytes(c.uid.begin(), c.uid.begin() + 4), BytesOf(block.uid, 4));
    // For a single-size card the last four UID bytes are not written, so they keep the marker.
    EXPECT_EQ(c.eightByteUid ? Bytes(c.uid.begin() + 4, c.uid.end()) : Bytes(4, 0xCC),
              BytesOf(block.uid + 4, 4));
    EXPECT_EQ(Bytes{}, reader().LastPayload());

    ASSERT_EQ(1, KRDXSelect(handle, &block));
    // Select sends the first four UID bytes, even for a card that has eight.
    EXPECT_EQ(Bytes(c.uid.begin(), c.uid.begin() + 4), reader().LastPayload());
    // The SAK lands in sak and again in data, where it replaces what Request had put there.
    EXPECT_EQ(0x28, block.sak[0]);
    EXPECT_EQ(0x28, block.data[0]);
    EXPECT_EQ(1, block.dataLength);
    EXPECT_EQ(Bytes(68, 0xCC), BytesOf(block.reserved, 68));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), reader().Codes());
    EXPECT_EQ(0, KRDXGetErrorCode(handle));
  }
}

TEST_P(TypeATest, GetCardNoSkipsSelectOnlyForAtqa0044) {
  for (const TypeACase& c : kTypeACases) {
    SCOPED_TRACE(c.name);
    sim().PlaceCard(std::make_shared<sim::TypeACard>(c.atqa, c.uid, 0x08));
    sim().ClearLog();
    // Zeroed so that a SAK of 0 at the end shows the select step did not run.
    CardParamBlock block = ZeroBlock();
    ASSERT_EQ(1, KRDXGetCardNo(handle, 0x26, &block));
    EXPECT_EQ(c.getCardNoSelects ? (std::vector<int>{1, 2, 3}) : (std::vector<int>{1, 2}),
              reader().Codes());
    EXPECT_EQ(c.atqa, block.cardType);
    const size_t uidBytes = c.eightByteUid ? 8 : 4;
    EXPECT_EQ(Bytes(c.uid.begin(), c.uid.begin() + uidBytes), BytesOf(block.uid, uidBytes));
    EXPECT_EQ(c.getCardNoSelects ? 0x08 : 0x00, block.sak[0]);
  }
}

TEST_P(TypeATest, LeftoverBytesInCardTypeMakeAnyCardSingleSize) {
  const Bytes uid{0x08, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F};
  sim().PlaceCard(std::make_shared<sim::TypeACard>(0x0344, uid, 0x20));
  CardParamBlock block = MarkedBlock();  // bytes 2 and 3 of cardType stay 0xCC
  ASSERT_EQ(1, KRDXRequest(handle, 0x26, &block));
  // The two answer bytes give 0x0344 and the leftovers stay above them. The sum, 0xCCCC0344,
  // matches no double-size type, so anticollision takes four bytes.
  EXPECT_EQ(0xCCCC0344u, block.cardType);
  ASSERT_EQ(1, KRDXAnticoll(handle, &block));
  EXPECT_EQ(Bytes(4, 0xCC), BytesOf(block.uid + 4, 4));
}

TEST_P(TypeATest, NullRecordSendsNothingAndClearsTheCardType) {
  const Bytes uid{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x80};
  sim().PlaceCard(std::make_shared<sim::TypeACard>(0x0344, uid, 0x20));
  CardParamBlock block = ZeroBlock();
  // This first Request sets the reader's card type to a double-size one, giving the null Request
  // below something to clear.
  ASSERT_EQ(1, KRDXRequest(handle, 0x26, &block));
  sim().ClearLog();

  EXPECT_EQ(0, KRDXRequest(handle, 0x26, nullptr));
  EXPECT_EQ(0, KRDXAnticoll(handle, nullptr));
  EXPECT_EQ(0, KRDXSelect(handle, nullptr));
  EXPECT_EQ(0, KRDXGetCardNo(handle, 0x26, nullptr));
  EXPECT_TRUE(reader().Codes().empty());
  EXPECT_EQ(0, KRDXGetErrorCode(handle)) << "refused calls leave the code";

  // The refused Request cleared the card type: anticollision now takes four bytes.
  ASSERT_EQ(1, KRDXAnticoll(handle, &block));
  // The record still says 0x0344, yet four bytes come: the choice rests on the reader's copy, not
  // on the record passed in.
  EXPECT_EQ(Bytes(4, 0), BytesOf(block.uid + 4, 4));
}

TEST_P(TypeATest, NoCardFailsWithTheReadersCode) {
  sim().RemoveCard();
  CardParamBlock block = MarkedBlock();
  const CardParamBlock before = block;
  EXPECT_EQ(0, KRDXRequest(handle, 0x26, &block));
  EXPECT_EQ(sim::kErrNoCard, KRDXGetErrorCode(handle));
  EXPECT_EQ(0, std::memcmp(&before, &block, sizeof block)) << "a failed step writes nothing";
  EXPECT_EQ(0, KRDXGetCardNo(handle, 0x26, &block));
  // One code is from the plain Request above, the other from KRDXGetCardNo.
  EXPECT_EQ((std::vector<int>{1, 1}), reader().Codes()) << "GetCardNo stops after Request";
}

// ---- answers longer than their fields ---------------------------------------------------

// A card whose request and select answers are as long as a test wants.
class LongAnswerCard : public sim::TypeACard {
 public:
  LongAnswerCard(Bytes request, Bytes select)
      : TypeACard(0x0004, {1, 2, 3, 4}, 0x08), request_(std::move(request)),
        select_(std::move(select)) {}
  bool RequestA(uint8_t mode, Bytes& atqa) override {
    // The base fills in its own ATQA, so it has to run before the test's answer replaces it.
    TypeACard::RequestA(mode, atqa);
    atqa = request_;
    return true;
  }
  // The UID is ignored, so a test can select this card without an anticollision first.
  bool SelectA(const uint8_t (&)[4], Bytes& sak) override {
    sak = select_;
    return true;
  }

 private:
  Bytes request_, select_;
};

Bytes Counting(size_t n, uint8_t from = 0x80) {
  Bytes b(n);
  // Starts at 0x80 and wraps, so byte 128 is 0x00. Neighbouring bytes differ, which makes a
  // shifted copy visible.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// The whole Request answer goes to the record from offset 0, however long; dataLength
// (offset 80) is written after the copy and the bytes past the answer stay as they were.
TEST_P(TypeATest, LongRequestAnswerRunsOnFromOffsetZero) {
  // 80 bytes end just before dataLength, 84 cover it exactly, and 100 and 251 run on into the
  // fields behind it.
  for (size_t n : {1u, 3u, 40u, 80u, 84u, 100u, 251u}) {
    SCOPED_TRACE(n);
    const Bytes answer = Counting(n);
    sim().PlaceCard(std::make_shared<LongAnswerCard>(answer, Bytes{0x08}));
    CardParamBlock block = MarkedBlock();
    ASSERT_EQ(1, KRDXRequest(handle, 0x26, &block));
    Bytes expected = BytesOf(reinterpret_cast<const uint8_t*>(&block), sizeof block);
    // The vector is taken from the record just for its size; the content is replaced by the marker
    // before the answer is laid over it.
    std::fill(expected.begin(), expected.end(), 0xCC);
    std::copy(answer.begin(), answer.end(), expected.begin());
    const int32_t length = static_cast<int32_t>(n);
    // Done after the copy, as in the library: with 84 bytes, answer bytes 80 to 83 give way to the
    // number 84.
    std::memcpy(expected.data() + offsetof(CardParamBlock, dataLength), &length, sizeof length);
    EXPECT_EQ(expected, BytesOf(reinterpret_cast<const uint8_t*>(&block), sizeof block));
    // The reader keeps the full four bytes of cardType, leftovers included. A one-byte answer of
    // 0x80 gives 0xCCCCCC80.
    EXPECT_EQ(static_cast<int32_t>(block.cardType),
              reinterpret_cast<CCardReader*>(handle)->lastCardType);
  }
}

TEST_P(TypeATest, SelectAnswersRunFromSakIntoDataButNeverPastIt) {
  // 4 bytes fill sak, 5 put one into data, 68 fill both fields, and longer answers are cut there.
  for (size_t n : {1u, 4u, 5u, 64u, 68u, 100u, 251u}) {
    SCOPED_TRACE(n);
    const Bytes answer = Counting(n);
    sim().PlaceCard(std::make_shared<LongAnswerCard>(Bytes{0x04, 0x00}, answer));
    CardParamBlock block = MarkedBlock();
    ASSERT_EQ(1, KRDXSelect(handle, &block));
    // The length is that of the whole answer, so it can exceed what was kept: 251 is reported with
    // 68 bytes stored.
    EXPECT_EQ(static_cast<int32_t>(n), block.dataLength);
    // sak and data together (68 bytes) hold the answer from its start.
    const size_t shown = n < 68 ? n : 68;
    // Reads from sak straight on into data, which relies on the two fields lying next to each
    // other in the record.
    Bytes fields = BytesOf(block.sak, 68);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<long>(shown)),
              Bytes(fields.begin(), fields.begin() + static_cast<long>(shown)));
    // From 5 bytes on, data continues the answer instead of repeating it: data[0] is then answer
    // byte 4.
    if (n <= 4) {
      EXPECT_EQ(answer, BytesOf(block.data, n)) << "a short SAK is in both fields";
    }
    EXPECT_EQ(Bytes(68, 0xCC), BytesOf(block.reserved, 68));
    EXPECT_EQ(Bytes(256, 0xCC), BytesOf(block.response, 256));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, TypeATest, KRDX_ROUTES, RouteName);

}  // namespace
}  // namespace krdx::testing
