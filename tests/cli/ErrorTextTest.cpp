// The names and sentences krdx prints for error codes, against the library's own name table
// and the simulated reader's error bytes, and the JSON forms of a read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/CardJson.h"
#include "host/ErrorText.h"
#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"

namespace {

using namespace krdx::host;

int32_t KRDX_CALL NoPipe(KRDX_HANDLE, int32_t, uint8_t*, int32_t) { return 0; }

TEST(ErrorText, IdentityNamesAreTheLibrarysNames) {
  // A pipe that never answers gives a handle without any device.
  const KRDX_HANDLE handle = KRDXOpenDevice("", 0, 0, 0, 1, NoPipe);
  ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  for (int code = 0; code <= 53; ++code) {
    char name[64] = {};
    KRDXGetTwoIdErrorInfo(handle, code, name, sizeof name);
    EXPECT_STREQ(name, IdentityErrorName(code)) << code;
  }
  KRDXCloseDevice(handle);
}

TEST(ErrorText, EveryCodeHasANameAndASentence) {
  for (int code = -300; code <= 300; ++code) {
    for (const char* text : {ReaderErrorName(code), ReaderErrorSentence(code),
                             IdentityErrorName(code), IdentityErrorSentence(code)}) {
      ASSERT_NE(nullptr, text) << code;
      EXPECT_GT(std::strlen(text), 0u) << code;
    }
  }
  EXPECT_STREQ("TIEC_UNKNOWN", IdentityErrorName(54));
  EXPECT_STREQ("TIEC_UNKNOWN", IdentityErrorName(-1));
  EXPECT_STREQ("READER_ERROR", ReaderErrorName(0x99));
}

TEST(ErrorText, ReaderCodesOfTheLibraryAndTheReaderHaveNamesOfTheirOwn) {
  namespace sim = krdx::sim;
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "READER_OK"},
      {1, "READER_NOT_SENT"},
      {3, "READER_NO_ANSWER"},
      {4, "READER_EMPTY_ANSWER"},
      {5, "READER_BAD_CHECKSUM"},
      {sim::kErrNoCard, "READER_NO_CARD"},
      {sim::kErrBadChecksum, "READER_COMMAND_DAMAGED"},
      {sim::kErrUnknownCommand, "READER_UNKNOWN_COMMAND"},
      {sim::kErrBadPayload, "READER_BAD_PAYLOAD"},
      {sim::kErrAnswerTooLong, "READER_ANSWER_TOO_LONG"},
      {sim::kErrBadFrame, "READER_BAD_FRAME"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(name, ReaderErrorName(code)) << code;
    EXPECT_STRNE(ReaderErrorSentence(0x99), ReaderErrorSentence(code)) << code;
  }
  EXPECT_NE(nullptr, std::strstr(ReaderErrorSentence(sim::kErrNoCard), "place the card"));
}

TEST(ErrorText, CodesTheLibrarySetsSayMoreThanThoseItNeverSets) {
  // Every code that an identity read or the card number can leave, by the library's table.
  const std::vector<int> reported = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                     15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 40, 41, 42};
  const std::string never = IdentityErrorSentence(53);
  for (int code : reported) EXPECT_NE(never, IdentityErrorSentence(code)) << code;
}

TEST(CardJson, FieldsKeepTheirTextAndErrorsTheirThreeMembers) {
  IdentityFields f;
  f.name = "张三";
  f.idNumber = "11010519491231002X";
  f.address = "北京市 \"东城区\"\n";
  const nlohmann::json card = IdentityCardJson(f);
  EXPECT_EQ(11u, card.size());
  EXPECT_EQ(f.name, card.at("name"));
  EXPECT_EQ(f.idNumber, card.at("id_number"));
  EXPECT_EQ(card, nlohmann::json::parse(JsonText(card)));
  EXPECT_NE(std::string::npos, JsonText(card).find("张三")) << "UTF-8 kept as it is";

  const nlohmann::json error = ErrorJson(16, "READER_NO_CARD", "no card");
  EXPECT_EQ((nlohmann::json{{"code", 16}, {"name", "READER_NO_CARD"}, {"message", "no card"}}),
            error);
}

TEST(CardJson, TextThatIsNotUtf8IsReplacedNotThrown) {
  IdentityFields f;
  f.name = std::string("\xff\xfe", 2);
  EXPECT_NO_THROW(JsonText(IdentityCardJson(f)));
}

}  // namespace
