// krdx id-read of each kind of card the simulator serves, as a user sees it: the right
// fields with their own labels, and the JSON keys of each layout.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Process.h"

namespace {

using krdx::test::Background;
using krdx::test::ProcessResult;

struct Layout {
  const char* kind;  // krdx-sim --card
  std::vector<std::string> lines;   // in the human output
  std::vector<std::string> absent;  // never in it
  nlohmann::json expected;          // members of the JSON "card" fields
};

const Layout kLayouts[] = {
    {"id",
     {"card type:         resident identity card", "name:              张示例",
      "nation:            01 (汉)", "ID number:         999999198001010011\n",
      "valid:             20200101 - 20400101\n"},
     {"EXPIRED", "check digit"},
     {{"card_type", "resident"}, {"card_type_code", ""}, {"name", "张示例"},
      {"id_number", "999999198001010011"}, {"id_number_valid", true}, {"expired", false},
      {"nation", "汉"}}},
    {"id:J",
     {"residence permit for Hong Kong, Macao and Taiwan residents (J)", "name:              陈示例",
      "sex:               2 (女)", "ID number:         810000199002150021\n",
      "pass number:       H99999999", "issue count:       01"},
     {"nation:", "EXPIRED"},
     {{"card_type", "hk_macao_taiwan"}, {"card_type_code", "J"}, {"name", "陈示例"},
      {"pass_number", "H99999999"}, {"issue_count", "01"}, {"id_number_valid", true},
      {"expired", false}}},
    {"id:I",
     {"foreign permanent resident ID card (I)", "English name:      SAMPLE, ALEXANDRA EXAMPLE",
      "Chinese name:      沙示例", "nationality:       CAN (加拿大, Canada)",
      "permit number:     CAN999985010115", "birth date:        19850101"},
     {"nation:", "ID number:", "EXPIRED"},
     {{"card_type", "foreign_permanent"}, {"card_type_code", "I"},
      {"english_name", "SAMPLE, ALEXANDRA EXAMPLE"}, {"chinese_name", "沙示例"},
      {"nationality_code", "CAN"}, {"nationality", "加拿大"}, {"nationality_en", "Canada"},
      {"permit_number", "CAN999985010115"}, {"card_version", "01"}, {"authority_code", "9999"},
      {"expired", false}}},
    {"id:X",
     {"card type:         'X', a card whose text layout krdx does not know",
      "text as read:      EXAMPLE, UNKNOWN LAYOUT"},
     {"name:", "ID number:", "nation:"},
     {{"card_type", "unknown"}, {"card_type_code", "X"}}},
    {"id:expired",
     {"name:              李过期", "valid:             20000101 - 20200101 (EXPIRED)"},
     {"check digit"},
     {{"card_type", "resident"}, {"expired", true}, {"id_number_valid", true}}},
};

// Test names and failures show the card's kind, not the parameter's bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.kind; }

class CardLayoutsTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<Background>(
        KRDX_SIM, std::vector<std::string>{"--port", "0", "--card", GetParam().kind,
                                           "--server-port", "0"});
    const std::string reader = sim_->ReadLine();
    server_ = sim_->ReadLine();
    ASSERT_FALSE(server_.empty());
    port_ = reader.substr(reader.rfind(':') + 1);
    char path[] = "/tmp/krdx-layouts-XXXXXX";
    out_ = mkdtemp(path);
  }

  ProcessResult Read(bool json) {
    std::vector<std::string> args = {"id-read", "--server", server_, "--out", out_,
                                     "--port", "127.0.0.1", "--vid", port_};
    if (json) args.insert(args.begin() + 1, "--json");
    return krdx::test::Run(KRDX_CLI, args);
  }

  std::unique_ptr<Background> sim_;
  std::string server_, port_, out_;
};

TEST_P(CardLayoutsTest, HumanOutputShowsTheLayoutsFields) {
  const ProcessResult r = Read(false);
  ASSERT_EQ(0, r.exitCode) << r.err;
  for (const std::string& line : GetParam().lines) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << " in\n" << r.out;
  }
  for (const std::string& part : GetParam().absent) {
    EXPECT_EQ(std::string::npos, r.out.find(part)) << part << " in\n" << r.out;
  }
  EXPECT_NE(std::string::npos, r.out.find("photo.jpg")) << r.out;
}

TEST_P(CardLayoutsTest, JsonCarriesTheLayoutsKeys) {
  const ProcessResult r = Read(true);
  ASSERT_EQ(0, r.exitCode) << r.err;
  const nlohmann::json json = nlohmann::json::parse(r.out);
  EXPECT_EQ(true, json.at("ok"));
  for (const auto& item : GetParam().expected.items()) {
    EXPECT_EQ(item.value(), json.value(item.key(), nlohmann::json())) << item.key() << " in " << r.out;
  }
  if (json.at("card_type") == "unknown") {
    EXPECT_EQ(0u, json.at("text").get<std::string>().find("EXAMPLE, UNKNOWN LAYOUT"));
    EXPECT_FALSE(json.contains("name"));
    EXPECT_FALSE(json.contains("id_number"));
  }
  if (json.at("card_type") != "resident") {
    EXPECT_FALSE(json.contains("nation")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(EachCard, CardLayoutsTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           std::string name = info.param.kind;
                           for (char& c : name) {
                             if (c == ':') c = '_';
                           }
                           return name;
                         });

}  // namespace
