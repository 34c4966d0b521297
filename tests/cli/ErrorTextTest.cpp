// The names and sentences krdx prints for error codes, against the library's own name table
// and the simulated reader's error bytes, and the JSON forms of a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/CardJson.h"
#include "host/ErrorText.h"
#include "host/ServiceErrors.h"
#include "krdxReadCardDriver.h"
#include "MessageLanguage.h"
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

  const nlohmann::json error = ErrorJson(16, "READER_NO_CARD", "no card", "没有卡");
  EXPECT_EQ((nlohmann::json{{"code", 16},
                            {"name", "READER_NO_CARD"},
                            {"message", "no card"},
                            {"message_zh", "没有卡"}}),
            error);
  // A message without a Chinese form stands in both members: the shape is always the same.
  EXPECT_EQ((nlohmann::json{{"code", 2}, {"name", "USAGE"}, {"message", "bad"},
                            {"message_zh", "bad"}}),
            ErrorJson(2, "USAGE", "bad"));
}

TEST(CardJson, ErrorsOfTheTablesCarryBothSentencesOfTheirCode) {
  EXPECT_EQ((nlohmann::json{{"code", 16},
                            {"name", "READER_NO_CARD"},
                            {"message", ReaderErrorSentence(16)},
                            {"message_zh", ReaderErrorSentence(16, Language::kChinese)}}),
            ReaderErrorJson(16));
  EXPECT_EQ((nlohmann::json{{"code", 24},
                            {"name", "TIEC_CONNECT_SERVER"},
                            {"message", IdentityErrorSentence(24)},
                            {"message_zh", IdentityErrorSentence(24, Language::kChinese)}}),
            IdentityErrorJson(24));
  EXPECT_EQ("读卡器上没有卡：请把卡平放在读卡器上", ReaderErrorJson(16)["message_zh"]);
}

// Every code of the three tables, and a code outside each, in both languages.
TEST(ErrorText, EveryKnownCodeHasAnEnglishAndADifferentChineseSentence) {
  struct Case {
    std::string what;
    const char* english;
    const char* chinese;
  };
  std::vector<Case> cases;
  std::vector<int> readerCodes = KnownReaderErrorCodes();
  readerCodes.push_back(0x99);
  for (int code : readerCodes) {
    cases.push_back({"reader " + std::to_string(code), ReaderErrorSentence(code),
                     ReaderErrorSentence(code, Language::kChinese)});
  }
  for (int code = -1; code <= kHighestIdentityErrorCode + 1; ++code) {
    cases.push_back({"identity " + std::to_string(code), IdentityErrorSentence(code),
                     IdentityErrorSentence(code, Language::kChinese)});
  }
  for (const ServiceError& e : KnownServiceErrors()) {
    cases.push_back({e.name, ServiceErrorSentence(e, Language::kEnglish),
                     ServiceErrorSentence(e, Language::kChinese)});
  }
  EXPECT_EQ(12u + 1 + 56 + 16, cases.size());
  for (const Case& c : cases) {
    ASSERT_NE(nullptr, c.english) << c.what;
    ASSERT_NE(nullptr, c.chinese) << c.what;
    EXPECT_GT(std::strlen(c.english), 0u) << c.what;
    EXPECT_GT(std::strlen(c.chinese), 0u) << c.what;
    EXPECT_STRNE(c.english, c.chinese) << c.what;
    // Chinese in UTF-8: some character beyond ASCII; the English is ASCII only.
    EXPECT_TRUE(std::any_of(c.chinese, c.chinese + std::strlen(c.chinese),
                            [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
        << c.what;
    EXPECT_TRUE(std::all_of(c.english, c.english + std::strlen(c.english),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        << c.what;
  }
}

TEST(ServiceErrors, CodesRunFrom1000To1015WithTheirStatuses) {
  const std::vector<ServiceError> errors = KnownServiceErrors();
  ASSERT_EQ(16u, errors.size());
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(1000 + static_cast<int>(i), errors[i].code);
    ASSERT_NE(nullptr, FindServiceError(errors[i].code));
    EXPECT_STREQ(errors[i].name, FindServiceError(errors[i].code)->name);
    EXPECT_EQ(0, std::strncmp("SERVICE_", errors[i].name, 8)) << errors[i].name;
    EXPECT_GE(errors[i].httpStatus, 400) << errors[i].name;
  }
  EXPECT_STREQ("SERVICE_URI_TOO_LONG", kUriTooLong.name);
  EXPECT_EQ(414, kUriTooLong.httpStatus);
  EXPECT_EQ(1015, FindServiceError(1015)->code);
  EXPECT_EQ(nullptr, FindServiceError(999));
  EXPECT_EQ(nullptr, FindServiceError(1016));
}

TEST(ErrorText, NeverReportedCodesAreThoseWithoutASentenceOfTheirOwn) {
  int never = 0;
  for (int code = 0; code <= kHighestIdentityErrorCode; ++code) {
    const bool same = std::string(IdentityErrorSentence(code)) == IdentityErrorSentence(53);
    EXPECT_EQ(!same, IdentityErrorIsReported(code)) << code;
    if (!IdentityErrorIsReported(code)) ++never;
  }
  EXPECT_EQ(24, never);
  EXPECT_FALSE(IdentityErrorIsReported(-1));
  EXPECT_FALSE(IdentityErrorIsReported(54));
}

// POSIX order: LC_ALL, then LC_MESSAGES, then LANG; the first set and not empty decides.
TEST(MessageLanguage, TheLocaleVariablesChooseInPosixOrder) {
  using krdx::cli::LanguageOfLocale;
  constexpr Language en = Language::kEnglish, zh = Language::kChinese;
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, en},
      {nullptr, nullptr, "zh_CN.UTF-8", zh},
      {nullptr, nullptr, "zh_CN", zh},
      {nullptr, nullptr, "zh_CN.GB18030", zh},
      {nullptr, nullptr, "zh_SG.UTF-8", zh},
      {nullptr, nullptr, "zh.UTF-8", zh},
      {nullptr, nullptr, "zh_Hans_CN.UTF-8", zh},
      {nullptr, nullptr, "zh_TW.UTF-8", en},
      {nullptr, nullptr, "zh_HK.UTF-8", en},
      {nullptr, nullptr, "zh_CNX", en},
      {nullptr, nullptr, "C", en},
      {nullptr, nullptr, "en_US.UTF-8", en},
      {nullptr, "zh_CN.UTF-8", "C", zh},
      {nullptr, "C", "zh_CN.UTF-8", en},
      {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", en},
      {"zh_CN.UTF-8", "C", "C", zh},
      {"", "", "zh_CN.UTF-8", zh},   // empty counts as unset
      {"", "C.UTF-8", "zh_CN.UTF-8", en},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, LanguageOfLocale(c.lcAll, c.lcMessages, c.lang))
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(CardJson, TextThatIsNotUtf8IsReplacedNotThrown) {
  IdentityFields f;
  f.name = std::string("\xff\xfe", 2);
  EXPECT_NO_THROW(JsonText(IdentityCardJson(f)));
}

}  // namespace
