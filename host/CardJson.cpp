#include "host/CardJson.h"

#include "host/ErrorText.h"

namespace krdx::host {

nlohmann::json IdentityCardJson(const IdentityFields& f) {
  return {{"name", f.name},
          {"sex_code", f.sexCode},
          {"sex", f.sex},
          {"nation_code", f.nationCode},
          {"nation", f.nation},
          {"birth_date", f.birthDate},
          {"address", f.address},
          {"id_number", f.idNumber},
          {"issuing_authority", f.issuingAuthority},
          {"valid_from", f.validFrom},
          {"valid_to", f.validTo}};
}

nlohmann::json ErrorJson(int code, const std::string& name, const std::string& message,
                         const std::string& messageZh) {
  return {{"code", code}, {"name", name}, {"message", message}, {"message_zh", messageZh}};
}

nlohmann::json ErrorJson(int code, const std::string& name, const std::string& message) {
  return ErrorJson(code, name, message, message);
}

nlohmann::json ReaderErrorJson(int code) {
  return ErrorJson(code, ReaderErrorName(code), ReaderErrorSentence(code, Language::kEnglish),
                   ReaderErrorSentence(code, Language::kChinese));
}

nlohmann::json IdentityErrorJson(int code) {
  return ErrorJson(code, IdentityErrorName(code), IdentityErrorSentence(code, Language::kEnglish),
                   IdentityErrorSentence(code, Language::kChinese));
}

std::string JsonText(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace krdx::host
