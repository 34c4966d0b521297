// The service's identity read of each kind of card the simulator serves: the exact "card"
// object of each layout.
#include <gtest/gtest.h>

#include <ostream>

#include "service/ServiceRig.h"

namespace krdx::test {
namespace {

using nlohmann::json;

struct Layout {
  const char* kind;
  json card;
};

const Layout kLayouts[] = {
    {"id:J",
     {{"card_type", "hk_macao_taiwan"},
      {"card_type_code", "J"},
      {"name", "陈示例"},
      {"sex_code", "2"},
      {"sex", "女"},
      {"birth_date", "19900215"},
      {"address", "示例省示例市测试区模拟路2号"},
      {"id_number", "810000199002150021"},
      {"issuing_authority", "示例市公安局"},
      {"valid_from", "20230301"},
      {"valid_to", "20280301"},
      {"pass_number", "H99999999"},
      {"issue_count", "01"},
      {"id_number_valid", true},
      {"expired", false}}},
    {"id:I",
     {{"card_type", "foreign_permanent"},
      {"card_type_code", "I"},
      {"english_name", "SAMPLE, ALEXANDRA EXAMPLE"},
      {"sex_code", "2"},
      {"sex", "女"},
      {"permit_number", "CAN999985010115"},
      {"nationality_code", "CAN"},
      {"nationality", "加拿大"},
      {"nationality_en", "Canada"},
      {"chinese_name", "沙示例"},
      {"valid_from", "20200101"},
      {"valid_to", "20300101"},
      {"birth_date", "19850101"},
      {"card_version", "01"},
      {"authority_code", "9999"},
      {"expired", false}}},
    {"id:X",
     {{"card_type", "unknown"},
      {"card_type_code", "X"},
      {"text", "EXAMPLE, UNKNOWN LAYOUT" + std::string(37, ' ') + "1XXX999990000001" +
                   std::string(48, ' ') + "X"}}},
    {"id:expired",
     {{"card_type", "resident"},
      {"card_type_code", ""},
      {"name", "李过期"},
      {"sex_code", "2"},
      {"sex", "女"},
      {"nation_code", "03"},
      {"nation", "回"},
      {"birth_date", "19700505"},
      {"address", "示例省示例市测试区旧路5号"},
      {"id_number", "999999197005050024"},
      {"issuing_authority", "示例市公安局测试分局"},
      {"valid_from", "20000101"},
      {"valid_to", "20200101"},
      {"id_number_valid", true},
      {"expired", true}}},
};

// Test names and failures show the card's kind, not the parameter's bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.kind; }

class ServiceCardLayouts : public ::testing::TestWithParam<Layout> {
 protected:
  ServiceRig rig_;
};

TEST_P(ServiceCardLayouts, IdentityReadGivesTheLayoutsCard) {
  rig_.PlaceCard(GetParam().kind);
  const HttpAnswer a = rig_.Post("/api/v1/identity/read", R"({"photo": "none"})");
  ASSERT_EQ(200, a.status) << a.body;
  EXPECT_EQ(true, a.json["ok"]);
  EXPECT_EQ(GetParam().card, a.json["card"]) << a.body;
}

INSTANTIATE_TEST_SUITE_P(EachCard, ServiceCardLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           std::string name = info.param.kind;
                           for (char& c : name) {
                             if (c == ':') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace krdx::test
