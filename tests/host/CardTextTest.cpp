#include <gtest/gtest.h>

#include <random>

#include "TextRecord.h"
#include "host/CardJson.h"
#include "host/CardText.h"
#include "host/IdNumberCheck.h"
#include "host/Nationality.h"

namespace krdx::host {
namespace {

using test::BlankRecord;
using test::Put;
using test::PutUnit;
using test::Record;

constexpr CalendarDate kToday{2027, 1, 4};

Record ResidentRecord() {
  Record r = BlankRecord();
  Put(r, 0, "张示例");
  Put(r, 30, "1");
  Put(r, 32, "01");
  Put(r, 36, "19800101");
  Put(r, 52, "示例省示例市测试区模拟路1号");
  Put(r, 122, "999999198001010011");
  Put(r, 158, "示例市公安局测试分局");
  Put(r, 188, "20200101");
  Put(r, 204, "20400101");
  return r;
}

Record HkMacaoTaiwanRecord() {
  Record r = BlankRecord();
  Put(r, 0, "陈示例");
  Put(r, 30, "2");
  Put(r, 36, "19900215");
  Put(r, 52, "示例省示例市测试区模拟路2号");
  Put(r, 122, "810000199002150021");
  Put(r, 158, "示例市公安局");
  Put(r, 188, "20230301");
  Put(r, 204, "20280301");
  Put(r, 220, "H99999999");
  Put(r, 238, "01");
  Put(r, 248, "J");
  return r;
}

Record ForeignPermanentRecord() {
  Record r = BlankRecord();
  Put(r, 0, "SAMPLE, ALEXANDRA EXAMPLE");
  Put(r, 120, "2");
  Put(r, 122, "CAN999985010115");
  Put(r, 152, "CAN");
  Put(r, 158, "沙示例");
  Put(r, 188, "20200101");
  Put(r, 204, "20300101");
  Put(r, 220, "19850101");
  Put(r, 236, "01");
  Put(r, 240, "9999");
  Put(r, 248, "I");
  return r;
}

TEST(CardText, ResidentCardWithASpaceOrNulAtCharacter124) {
  for (uint16_t letter : {uint16_t{' '}, uint16_t{0}}) {
    Record r = ResidentRecord();
    PutUnit(r, 248, letter);
    const CardText card = DecodeCardText(r.data(), kToday);
    ASSERT_EQ(CardType::kResident, card.type) << letter;
    EXPECT_EQ("", card.typeCode);
    const IdentityFields& f = card.resident;
    EXPECT_EQ("张示例", f.name);
    EXPECT_EQ("1", f.sexCode);
    EXPECT_EQ("男", f.sex);
    EXPECT_EQ("01", f.nationCode);
    EXPECT_EQ("汉", f.nation);
    EXPECT_EQ("19800101", f.birthDate);
    EXPECT_EQ("示例省示例市测试区模拟路1号", f.address);
    EXPECT_EQ("999999198001010011", f.idNumber);
    EXPECT_EQ("示例市公安局测试分局", f.issuingAuthority);
    EXPECT_EQ("20200101", f.validFrom);
    EXPECT_EQ("20400101", f.validTo);
    EXPECT_TRUE(card.idNumberValid);
    EXPECT_FALSE(card.expired);
  }
}

TEST(CardText, HongKongMacaoTaiwanResidencePermit) {
  const CardText card = DecodeCardText(HkMacaoTaiwanRecord().data(), kToday);
  ASSERT_EQ(CardType::kHkMacaoTaiwan, card.type);
  EXPECT_EQ("J", card.typeCode);
  const HkMacaoTaiwanFields& f = card.hkMacaoTaiwan;
  EXPECT_EQ("陈示例", f.name);
  EXPECT_EQ("2", f.sexCode);
  EXPECT_EQ("女", f.sex);
  EXPECT_EQ("19900215", f.birthDate);
  EXPECT_EQ("示例省示例市测试区模拟路2号", f.address);
  EXPECT_EQ("810000199002150021", f.idNumber);
  EXPECT_EQ("示例市公安局", f.issuingAuthority);
  EXPECT_EQ("20230301", f.validFrom);
  EXPECT_EQ("20280301", f.validTo);
  EXPECT_EQ("H99999999", f.passNumber);
  EXPECT_EQ("01", f.issueCount);
  EXPECT_TRUE(card.idNumberValid);
  EXPECT_FALSE(card.expired);
  EXPECT_TRUE(card.resident.name.empty()) << "never shown as resident fields";
}

TEST(CardText, ForeignPermanentResidentCard2017) {
  const CardText card = DecodeCardText(ForeignPermanentRecord().data(), kToday);
  ASSERT_EQ(CardType::kForeignPermanent, card.type);
  EXPECT_EQ("I", card.typeCode);
  const ForeignPermanentFields& f = card.foreignPermanent;
  EXPECT_EQ("SAMPLE, ALEXANDRA EXAMPLE", f.englishName);
  EXPECT_EQ("2", f.sexCode);
  EXPECT_EQ("女", f.sex);
  EXPECT_EQ("CAN999985010115", f.permitNumber);
  EXPECT_EQ("CAN", f.nationalityCode);
  EXPECT_EQ("加拿大", f.nationality);
  EXPECT_EQ("Canada", f.nationalityEn);
  EXPECT_EQ("沙示例", f.chineseName);
  EXPECT_EQ("20200101", f.validFrom);
  EXPECT_EQ("20300101", f.validTo);
  EXPECT_EQ("19850101", f.birthDate);
  EXPECT_EQ("01", f.cardVersion);
  EXPECT_EQ("9999", f.authorityCode);
  EXPECT_FALSE(card.expired);
  EXPECT_TRUE(card.resident.name.empty());
}

TEST(CardText, ForeignPermanentCardWithABlankChineseNameOrAnUnlistedNationality) {
  Record r = ForeignPermanentRecord();
  Put(r, 158, std::string(15, ' '));
  Put(r, 152, "ZZQ");
  const ForeignPermanentFields f = DecodeCardText(r.data(), kToday).foreignPermanent;
  EXPECT_EQ("", f.chineseName);
  EXPECT_EQ("ZZQ", f.nationalityCode);
  EXPECT_EQ("", f.nationality);
  EXPECT_EQ("", f.nationalityEn);
}

TEST(CardText, FieldsLoseBlanksAtBothEnds) {
  Record r = ResidentRecord();
  Put(r, 0, "  张 三\u3000  ");           // spaces and an ideographic space around
  Put(r, 52, "\u3000示例路 1 号");
  PutUnit(r, 158, 0);                      // a NUL ends a field early
  Record j = HkMacaoTaiwanRecord();
  Put(j, 220, " H1234567");
  const CardText resident = DecodeCardText(r.data(), kToday);
  EXPECT_EQ("张 三", resident.resident.name);
  EXPECT_EQ("示例路 1 号", resident.resident.address.substr(0, std::string("示例路 1 号").size()));
  EXPECT_EQ("", resident.resident.issuingAuthority);
  EXPECT_EQ("H1234567", DecodeCardText(j.data(), kToday).hkMacaoTaiwan.passNumber);
}

TEST(CardText, LongTermValidityIsKeptAndNeverExpires) {
  Record r = ResidentRecord();
  Put(r, 204, "长期      ");
  const CardText card = DecodeCardText(r.data(), CalendarDate{2999, 12, 31});
  EXPECT_EQ("长期", card.resident.validTo);
  EXPECT_TRUE(IsLongTerm(card.resident.validTo));
  EXPECT_FALSE(card.expired);
  EXPECT_FALSE(IsLongTerm("20400101"));
}

TEST(CardText, ExpiredWhenTheLastValidDayIsBeforeToday) {
  struct Case {
    const char* validTo;
    CalendarDate today;
    bool expired;
  };
  const Case cases[] = {
      {"20270103", {2027, 1, 4}, true},    // yesterday
      {"20270104", {2027, 1, 4}, false},   // valid through today
      {"20270105", {2027, 1, 4}, false},
      {"20261231", {2027, 1, 1}, true},    // over a year's end
      {"20270131", {2027, 2, 1}, true},    // over a month's end
      {"20270201", {2027, 1, 31}, false},
      {"长期", {2999, 1, 1}, false},
      {"", {2027, 1, 4}, false},            // no date: cannot be called expired
      {"2027010", {2027, 1, 4}, false},
      {"2026-1-1", {2027, 1, 4}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expired, IsExpired(c.validTo, c.today)) << c.validTo;
  }
  for (Record r : {ResidentRecord(), HkMacaoTaiwanRecord(), ForeignPermanentRecord()}) {
    Put(r, 204, "20270103");
    EXPECT_TRUE(DecodeCardText(r.data(), kToday).expired);
    EXPECT_FALSE(DecodeCardText(r.data(), CalendarDate{2027, 1, 3}).expired);
  }
}

TEST(CardText, TodayIsACalendarDay) {
  const CalendarDate today = TodayLocal();
  EXPECT_GE(today.year, 2024);
  EXPECT_GE(today.month, 1);
  EXPECT_LE(today.month, 12);
  EXPECT_GE(today.day, 1);
  EXPECT_LE(today.day, 31);
}

TEST(IdNumberCheck, Iso7064Mod11Dash2) {
  const std::pair<const char*, bool> cases[] = {
      {"11010519491231002X", true},   // the standard's own example
      {"11010519491231002x", true},
      {"999999198001010011", true},
      {"810000199002150021", true},
      {"999999197005050024", true},
      {"999999198001010016", false},  // the check digit should be 1
      {"11010519491231002Y", false},
      {"110105194912310020", false},
      {"11010519491231002", false},   // 17 characters
      {"11010519491231002X0", false},
      {"1101051949123100AX", false},
      {"", false},
  };
  for (const auto& [number, valid] : cases) EXPECT_EQ(valid, IsValidIdNumber(number)) << number;
  EXPECT_EQ('X', IdNumberCheckCharacter("11010519491231002"));
  EXPECT_EQ('1', IdNumberCheckCharacter("99999919800101001"));
  EXPECT_EQ('?', IdNumberCheckCharacter("9999991980010100"));

  Record r = ResidentRecord();
  Put(r, 122, "999999198001010016");
  EXPECT_FALSE(DecodeCardText(r.data(), kToday).idNumberValid);
  Record j = HkMacaoTaiwanRecord();
  Put(j, 122, "810000199002150022");
  EXPECT_FALSE(DecodeCardText(j.data(), kToday).idNumberValid);
}

TEST(CardText, AnyOtherLetterGivesTheTextAsItStands) {
  for (const char* letter : {"X", "Y", "A", "j", "i", "中"}) {
    Record r = ResidentRecord();
    Put(r, 248, letter);
    const CardText card = DecodeCardText(r.data(), kToday);
    EXPECT_EQ(CardType::kUnknown, card.type) << letter;
    EXPECT_EQ(letter, card.typeCode);
    EXPECT_EQ(0u, card.text.find("张示例")) << card.text;
    EXPECT_NE(std::string::npos, card.text.find("999999198001010011"));
    EXPECT_EQ(letter, card.text.substr(card.text.size() - std::string(letter).size()));
    EXPECT_TRUE(card.resident.name.empty());
    EXPECT_FALSE(card.expired);
  }
}

TEST(CardText, UnknownTextKeepsWhatFollowsANul) {
  Record r = BlankRecord();
  PutUnit(r, 0, 0);
  Put(r, 10, "AFTER");
  Put(r, 248, "Z");
  EXPECT_EQ("AFTER" + std::string(114, ' ') + "Z", DecodeCardText(r.data(), kToday).text);
}

TEST(CardText, GarbageAndUnpairedSurrogatesGiveTextNotACrash) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Record r;
    for (uint8_t& b : r) b = static_cast<uint8_t>(random());
    if (round % 2 == 0) {
      for (size_t i = 0; i < r.size(); i += 2) PutUnit(r, i, 0xD800 + random() % 0x800);
    }
    if (round % 3 == 0) PutUnit(r, 248, round % 2 ? 'J' : 'I');
    const CardText card = DecodeCardText(r.data(), kToday);
    const std::string text = JsonText(CardJson(card));
    const nlohmann::json back = nlohmann::json::parse(text);  // valid UTF-8 throughout
    EXPECT_EQ(CardTypeName(card.type), back.at("card_type"));
  }
  Record lone = ResidentRecord();
  PutUnit(lone, 248, 0xDBFF);  // a high surrogate as the letter, the last character after it
  const CardText card = DecodeCardText(lone.data(), kToday);
  EXPECT_EQ(CardType::kUnknown, card.type);
  EXPECT_EQ("\xEF\xBF\xBD", card.typeCode);
}

TEST(Nationality, TableMadeFromIsoCodes) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"CAN", "加拿大", "Canada"}, {"CHN", "中国", "China"},
      {"ABW", "阿鲁巴", "Aruba"},  {"ZWE", "津巴布韦", "Zimbabwe"},
      {"DEU", "德国", "Germany"},
  };
  for (const auto& [code, chinese, english] : cases) {
    const Nationality* n = FindNationality(code);
    ASSERT_NE(nullptr, n) << code;
    EXPECT_STREQ(chinese, n->chinese);
    EXPECT_STREQ(english, n->english);
  }
  for (const char* code : {"", "CA", "CANA", "can", "ZZZ"}) EXPECT_EQ(nullptr, FindNationality(code));
}

}  // namespace
}  // namespace krdx::host
