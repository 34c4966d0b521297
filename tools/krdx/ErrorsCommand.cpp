// krdx errors: every error code with its name and meaning, as text or as JSON.
#include <iomanip>
#include <iostream>

#include "host/CardJson.h"
#include "Commands.h"
#include "host/ErrorText.h"
#include "ExitCodes.h"

namespace krdx::cli {

using namespace krdx::host;
namespace {

void PrintRow(const nlohmann::json& e) {
  std::cout << std::setw(5) << e["code"].get<int>() << "  " << std::left << std::setw(36)
            << e["name"].get<std::string>() << std::right << e["message"].get<std::string>()
            << "\n";
}

}  // namespace

int RunErrors(bool json) {
  nlohmann::json reader = nlohmann::json::array();
  for (int code : KnownReaderErrorCodes()) {
    reader.push_back(ErrorJson(code, ReaderErrorName(code), ReaderErrorSentence(code)));
  }
  nlohmann::json identity = nlohmann::json::array();
  for (int code = 0; code <= kHighestIdentityErrorCode; ++code) {
    identity.push_back(ErrorJson(code, IdentityErrorName(code), IdentityErrorSentence(code)));
  }
  if (json) {
    std::cout << JsonText({{"reader", reader}, {"identity", identity}}) << "\n";
    return kExitOk;
  }
  std::cout << "Reader error codes (KRDXGetErrorCode); any other value is the reader's own:\n";
  for (const auto& e : reader) {
    PrintRow(e);
  }
  std::cout << "Identity error codes (KRDXGetTwoIdErrorCode):\n";
  for (const auto& e : identity) {
    PrintRow(e);
  }
  return kExitOk;
}

}  // namespace krdx::cli
