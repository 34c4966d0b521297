// krdx errors: every error code with its name and meaning, as text or as JSON. The text is
// in the locale's language; the JSON carries both sentences whatever the locale.
#include <iomanip>
#include <iostream>

#include "host/CardJson.h"
#include "Commands.h"
#include "host/ErrorText.h"
#include "host/ServiceErrors.h"
#include "ExitCodes.h"
#include "MessageLanguage.h"

namespace krdx::cli {

using namespace krdx::host;
namespace {

struct Headings {
  const char* reader;
  const char* identity;
  const char* neverReported;
  const char* service;
};

constexpr Headings kEnglishHeadings{
    "Reader error codes (KRDXGetErrorCode); any other value is the reader's own:",
    "Identity error codes (KRDXGetTwoIdErrorCode):",
    "Identity error codes this library never reports:\n"
    "  the numbering of identity errors has codes for steps this library does not take\n"
    "  (resetting the MCU or the security module, a phone's state, LEDs, stored settings),\n"
    "  so KRDXGetTwoIdErrorCode never gives them; their names are kept so that a number\n"
    "  seen in another program can be looked up.",
    "Service error codes (krdx serve's error answers; HTTP status, then meaning):",
};

constexpr Headings kChineseHeadings{
    "读卡器错误码（KRDXGetErrorCode）；其他值是读卡器自己的错误码：",
    "身份证错误码（KRDXGetTwoIdErrorCode）：",
    "本库从不报告的身份证错误码：\n"
    "  身份证错误的编号中，有些代码对应本库不执行的步骤（复位 MCU 或安全模块、\n"
    "  手机状态、指示灯、保存的设置），所以 KRDXGetTwoIdErrorCode 从不返回它们；\n"
    "  保留它们的名称，是为了能查出在其他程序中见到的编号。",
    "服务错误码（krdx serve 的错误应答；先是 HTTP 状态，再是含义）：",
};

std::string Message(const nlohmann::json& e, Language language) {
  return e.at(language == Language::kChinese ? "message_zh" : "message").get<std::string>();
}

void PrintRow(const nlohmann::json& e, Language language) {
  std::cout << std::setw(5) << e["code"].get<int>() << "  " << std::left << std::setw(36)
            << e["name"].get<std::string>() << std::right << Message(e, language) << "\n";
}

void PrintServiceRow(const nlohmann::json& e, Language language) {
  std::cout << std::setw(5) << e["code"].get<int>() << "  " << std::left << std::setw(32)
            << e["name"].get<std::string>() << std::right << e["http_status"].get<int>() << "  "
            << Message(e, language) << "\n";
}

nlohmann::json ReaderList() {
  nlohmann::json list = nlohmann::json::array();
  for (int code : KnownReaderErrorCodes()) list.push_back(ReaderErrorJson(code));
  return list;
}

nlohmann::json IdentityList() {
  nlohmann::json list = nlohmann::json::array();
  for (int code = 0; code <= kHighestIdentityErrorCode; ++code) {
    nlohmann::json e = IdentityErrorJson(code);
    e["reported"] = IdentityErrorIsReported(code);
    list.push_back(std::move(e));
  }
  return list;
}

nlohmann::json ServiceList() {
  nlohmann::json list = nlohmann::json::array();
  for (const ServiceError& error : KnownServiceErrors()) {
    nlohmann::json e = ErrorJson(error.code, error.name, error.english, error.chinese);
    e["http_status"] = error.httpStatus;
    list.push_back(std::move(e));
  }
  return list;
}

void PrintText(const nlohmann::json& reader, const nlohmann::json& identity,
               const nlohmann::json& service, Language language) {
  const Headings& h = language == Language::kChinese ? kChineseHeadings : kEnglishHeadings;
  std::cout << h.reader << "\n";
  for (const auto& e : reader) PrintRow(e, language);
  std::cout << h.identity << "\n";
  for (const auto& e : identity) {
    if (e["reported"].get<bool>()) PrintRow(e, language);
  }
  std::cout << h.neverReported << "\n";
  for (const auto& e : identity) {
    if (!e["reported"].get<bool>()) {
      std::cout << std::setw(5) << e["code"].get<int>() << "  " << e["name"].get<std::string>()
                << "\n";
    }
  }
  std::cout << h.service << "\n";
  for (const auto& e : service) PrintServiceRow(e, language);
}

}  // namespace

int RunErrors(bool json) {
  const nlohmann::json reader = ReaderList();
  const nlohmann::json identity = IdentityList();
  const nlohmann::json service = ServiceList();
  if (json) {
    std::cout << JsonText({{"reader", reader}, {"identity", identity}, {"service", service}})
              << "\n";
    return kExitOk;
  }
  PrintText(reader, identity, service, MessageLanguage());
  return kExitOk;
}

}  // namespace krdx::cli
