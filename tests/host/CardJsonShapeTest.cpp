#include <gtest/gtest.h>

#include <set>

#include "TextRecord.h"
#include "host/CardJson.h"

namespace krdx::host {
namespace {

std::set<std::string> Keys(const nlohmann::json& json) {
  std::set<std::string> keys;
  for (const auto& item : json.items()) keys.insert(item.key());
  return keys;
}

std::set<std::string> KeysOf(CardType type) {
  CardText card;
  card.type = type;
  return Keys(CardJson(card));
}

TEST(CardJsonShape, EachLayoutHasItsKeys) {
  EXPECT_EQ((std::set<std::string>{"card_type", "card_type_code", "name", "sex_code", "sex",
                                   "nation_code", "nation", "birth_date", "address", "id_number",
                                   "issuing_authority", "valid_from", "valid_to",
                                   "id_number_valid", "expired"}),
            KeysOf(CardType::kResident));
  EXPECT_EQ((std::set<std::string>{"card_type", "card_type_code", "name", "sex_code", "sex",
                                   "birth_date", "address", "id_number", "issuing_authority",
                                   "valid_from", "valid_to", "pass_number", "issue_count",
                                   "id_number_valid", "expired"}),
            KeysOf(CardType::kHkMacaoTaiwan));
  EXPECT_EQ((std::set<std::string>{"card_type", "card_type_code", "english_name", "sex_code",
                                   "sex", "permit_number", "nationality_code", "nationality",
                                   "nationality_en", "chinese_name", "valid_from", "valid_to",
                                   "birth_date", "card_version", "authority_code", "expired"}),
            KeysOf(CardType::kForeignPermanent));
  EXPECT_EQ((std::set<std::string>{"card_type", "card_type_code", "text"}),
            KeysOf(CardType::kUnknown));
}

TEST(CardJsonShape, ResidentKeepsTodaysKeysAndAddsOnly) {
  test::Record r = test::BlankRecord();
  test::Put(r, 0, "张示例");
  test::Put(r, 122, "999999198001010016");
  test::Put(r, 204, "20200101");
  const CardText card = DecodeCardText(r.data(), CalendarDate{2027, 1, 4});
  nlohmann::json json = CardJson(card);
  EXPECT_EQ("resident", json.at("card_type"));
  EXPECT_EQ("", json.at("card_type_code"));
  EXPECT_EQ(false, json.at("id_number_valid"));
  EXPECT_EQ(true, json.at("expired"));
  for (const char* added : {"card_type", "card_type_code", "id_number_valid", "expired"}) {
    json.erase(added);
  }
  EXPECT_EQ(IdentityCardJson(card.resident), json);
}

TEST(CardJsonShape, TypeNamesAndLetters) {
  test::Record r = test::BlankRecord();
  const std::pair<const char*, const char*> cases[] = {
      {"J", "hk_macao_taiwan"}, {"I", "foreign_permanent"}, {"Q", "unknown"}};
  for (const auto& [letter, name] : cases) {
    test::Put(r, 248, letter);
    const nlohmann::json json = CardJson(DecodeCardText(r.data(), CalendarDate{2027, 1, 4}));
    EXPECT_EQ(name, json.at("card_type"));
    EXPECT_EQ(letter, json.at("card_type_code"));
  }
}

}  // namespace
}  // namespace krdx::host
