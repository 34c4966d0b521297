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

namespace {

nlohmann::json HkMacaoTaiwanJson(const HkMacaoTaiwanFields& f) {
  return {{"name", f.name},
          {"sex_code", f.sexCode},
          {"sex", f.sex},
          {"birth_date", f.birthDate},
          {"address", f.address},
          {"id_number", f.idNumber},
          {"issuing_authority", f.issuingAuthority},
          {"valid_from", f.validFrom},
          {"valid_to", f.validTo},
          {"pass_number", f.passNumber},
          {"issue_count", f.issueCount}};
}

nlohmann::json ForeignPermanentJson(const ForeignPermanentFields& f) {
  return {{"english_name", f.englishName},
          {"sex_code", f.sexCode},
          {"sex", f.sex},
          {"permit_number", f.permitNumber},
          {"nationality_code", f.nationalityCode},
          {"nationality", f.nationality},
          {"nationality_en", f.nationalityEn},
          {"chinese_name", f.chineseName},
          {"valid_from", f.validFrom},
          {"valid_to", f.validTo},
          {"birth_date", f.birthDate},
          {"card_version", f.cardVersion},
          {"authority_code", f.authorityCode}};
}

}  // namespace

nlohmann::json CardJson(const CardText& card) {
  nlohmann::json json;
  switch (card.type) {
    case CardType::kResident:
      json = IdentityCardJson(card.resident);
      json["id_number_valid"] = card.idNumberValid;
      break;
    case CardType::kHkMacaoTaiwan:
      json = HkMacaoTaiwanJson(card.hkMacaoTaiwan);
      json["id_number_valid"] = card.idNumberValid;
      break;
    case CardType::kForeignPermanent:
      json = ForeignPermanentJson(card.foreignPermanent);
      break;
    case CardType::kUnknown:
      json = {{"text", card.text}};
      break;
  }
  if (card.type != CardType::kUnknown) json["expired"] = card.expired;
  json["card_type"] = CardTypeName(card.type);
  json["card_type_code"] = card.typeCode;
  return json;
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
