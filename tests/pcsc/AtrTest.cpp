// Contactless ATRs: each card kind against its expected bytes, and the check byte.
#include <gtest/gtest.h>

#include <string>

#include "pcsc/Atr.h"

namespace krdx::pcsc {
namespace {

CardOnField TypeAIso4(Bytes ats) {
  CardOnField card;
  card.kind = CardOnField::Kind::kTypeAIso4;
  card.sakKnown = true;
  card.sak = 0x20;
  card.ats = std::move(ats);
  return card;
}

CardOnField TypeAStorage(bool sakKnown, uint8_t sak) {
  CardOnField card;
  card.kind = CardOnField::Kind::kTypeAStorage;
  card.sakKnown = sakKnown;
  card.sak = sak;
  return card;
}

CardOnField TypeB(CardOnField::Kind kind, bool attribKnown, uint8_t attrib) {
  CardOnField card;
  card.kind = kind;
  card.applicationData = {0xA1, 0xA2, 0xA3, 0xA4};
  card.protocolInfo = {0x00, 0x81, 0x71};
  card.attribKnown = attribKnown;
  card.attribFirst = attrib;
  return card;
}

struct AtrCase {
  const char* name;
  CardOnField card;
  Bytes atr;
};

class AtrCases : public ::testing::TestWithParam<AtrCase> {};

TEST_P(AtrCases, BuildsTheContactlessForm) { EXPECT_EQ(BuildAtr(GetParam().card), GetParam().atr); }

TEST_P(AtrCases, CheckByteMakesTheXorAfterTsZero) {
  const Bytes atr = BuildAtr(GetParam().card);
  uint8_t sum = 0;
  for (size_t i = 1; i < atr.size(); ++i) sum ^= atr[i];
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(atr.front(), 0x3B);
  EXPECT_EQ(atr[1] & 0x0F, atr.size() - 5);  // T0's count of historical bytes
}

INSTANTIATE_TEST_SUITE_P(
    Cards, AtrCases,
    ::testing::Values(
        // The simulator's CPU card: TA, TB and TC, no historical bytes.
        AtrCase{"Iso4WithoutHistoricalBytes", TypeAIso4({0x05, 0x78, 0x80, 0x70, 0x02}),
                {0x3B, 0x80, 0x80, 0x01, 0x01}},
        AtrCase{"Iso4WithHistoricalBytes",
                TypeAIso4({0x09, 0x78, 0x80, 0x70, 0x02, 0x4B, 0x52, 0x44, 0x58}),
                {0x3B, 0x84, 0x80, 0x01, 0x4B, 0x52, 0x44, 0x58, 0x84 ^ 0x80 ^ 0x01 ^ 0x4B ^ 0x52 ^ 0x44 ^ 0x58}},
        // Only T0: the historical bytes start right after it.
        AtrCase{"Iso4WithoutInterfaceBytes", TypeAIso4({0x04, 0x08, 0xC1, 0xC2}),
                {0x3B, 0x82, 0x80, 0x01, 0xC1, 0xC2, 0x82 ^ 0x80 ^ 0x01 ^ 0xC1 ^ 0xC2}},
        AtrCase{"Iso4AtsOfTlOnly", TypeAIso4({0x01}), {0x3B, 0x80, 0x80, 0x01, 0x01}},
        AtrCase{"Iso4HistoricalBytesCutAtFifteen",
                TypeAIso4({0x12, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                {0x3B, 0x8F, 0x80, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                 0x8F ^ 0x80 ^ 0x01 ^ 1 ^ 2 ^ 3 ^ 4 ^ 5 ^ 6 ^ 7 ^ 8 ^ 9 ^ 10 ^ 11 ^ 12 ^ 13 ^ 14 ^ 15}},
        // The well-known ATR of a MIFARE Classic 1K behind a PC/SC contactless reader.
        AtrCase{"StorageClassic1K", TypeAStorage(true, 0x08),
                {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03,
                 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A}},
        AtrCase{"StorageWithoutSak", TypeAStorage(false, 0x08),
                {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6B}},
        AtrCase{"StorageUnknownSak", TypeAStorage(true, 0x28),
                {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6B}},
        AtrCase{"TypeBWithMbli", TypeB(CardOnField::Kind::kTypeBIso4, true, 0x58),
                {0x3B, 0x88, 0x80, 0x01, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x81, 0x71, 0x50,
                 0x88 ^ 0x80 ^ 0x01 ^ 0xA1 ^ 0xA2 ^ 0xA3 ^ 0xA4 ^ 0x81 ^ 0x71 ^ 0x50}},
        AtrCase{"TypeBWithoutAttribAnswer", TypeB(CardOnField::Kind::kTypeBIso4, false, 0x58),
                {0x3B, 0x88, 0x80, 0x01, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x81, 0x71, 0x00,
                 0x88 ^ 0x80 ^ 0x01 ^ 0xA1 ^ 0xA2 ^ 0xA3 ^ 0xA4 ^ 0x81 ^ 0x71}},
        AtrCase{"TypeBStorage", TypeB(CardOnField::Kind::kTypeBStorage, true, 0x00),
                {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x07,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6F}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StorageCardName, FollowsTheSak) {
  const struct {
    uint8_t sak;
    uint16_t name;
  } cases[] = {{0x08, 0x0001}, {0x18, 0x0002}, {0x00, 0x0003}, {0x09, 0x0026}, {0x20, 0x0000}};
  for (const auto& c : cases) {
    EXPECT_EQ(StorageCardName(TypeAStorage(true, c.sak)), c.name) << int(c.sak);
  }
  EXPECT_EQ(StorageCardName(TypeAStorage(false, 0x08)), 0x0000);
}

struct AtsCase {
  const char* name;
  Bytes ats;
  bool cid;
  Bytes historical;
};

class AtsReading : public ::testing::TestWithParam<AtsCase> {};

// T0 bit 0x10 announces TA, 0x20 TB, 0x40 TC, in that order after T0; bit 0x02 of TC
// says the card takes a CID, as the library reads it.
TEST_P(AtsReading, CidSupportFromTcAndTheHistoricalBytesAfterIt) {
  EXPECT_EQ(AtsSupportsCid(GetParam().ats), GetParam().cid);
  EXPECT_EQ(AtsHistoricalBytes(GetParam().ats), GetParam().historical);
}

INSTANTIATE_TEST_SUITE_P(
    Ats, AtsReading,
    ::testing::Values(
        AtsCase{"TaTbTcWithCid", {0x05, 0x78, 0x80, 0x70, 0x02}, true, {}},
        AtsCase{"TaTbTcWithoutCid", {0x05, 0x78, 0x80, 0x70, 0x00}, false, {}},
        AtsCase{"TcOnlyWithoutCid", {0x03, 0x42, 0x80}, false, {}},
        AtsCase{"TcOnlyWithCid", {0x04, 0x40, 0x02, 0xC1}, true, {0xC1}},
        AtsCase{"TaOnly", {0x04, 0x10, 0x77, 0xC1}, false, {0xC1}},
        AtsCase{"TaTb", {0x05, 0x30, 0x77, 0x02, 0xC1}, false, {0xC1}},
        AtsCase{"TaTc", {0x04, 0x50, 0x77, 0x02}, true, {}},
        AtsCase{"CutShortBeforeTc", {0x05, 0x78, 0x80}, false, {}},
        AtsCase{"TcPastTl", {0x04, 0x78, 0x80, 0x70, 0x02}, false, {}},
        AtsCase{"TlOnly", {0x01}, false, {}},
        AtsCase{"Empty", {}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krdx::pcsc
