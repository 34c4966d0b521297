// The JSON forms that krdx prints and that other host programs of the project serve.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/CardText.h"
#include "host/IdentityText.h"

namespace krdx::host {

// The card's fields as "id-read --json" prints them: name, sex_code, sex, nation_code,
// nation, birth_date, address, id_number, issuing_authority, valid_from, valid_to.
nlohmann::json IdentityCardJson(const IdentityFields& fields);

// The "card" object of every layout: card_type and card_type_code, then
// - resident: IdentityCardJson's keys, id_number_valid, expired;
// - hk_macao_taiwan: name, sex_code, sex, birth_date, address, id_number, issuing_authority,
//   valid_from, valid_to, pass_number, issue_count, id_number_valid, expired;
// - foreign_permanent: english_name, sex_code, sex, permit_number, nationality_code,
//   nationality, nationality_en, chinese_name, valid_from, valid_to, birth_date,
//   card_version, authority_code, expired;
// - unknown: text, the record as it stands.
nlohmann::json CardJson(const CardText& card);

// {"code": ..., "name": ..., "message": <English>, "message_zh": <Chinese>}
nlohmann::json ErrorJson(int code, const std::string& name, const std::string& message,
                         const std::string& messageZh);
// For a message that has no Chinese form: it stands in both members.
nlohmann::json ErrorJson(int code, const std::string& name, const std::string& message);
// A reader or identity error code with its name and its sentences from the tables.
nlohmann::json ReaderErrorJson(int code);
nlohmann::json IdentityErrorJson(int code);

// One line of JSON; text that is not UTF-8 is replaced rather than thrown on.
std::string JsonText(const nlohmann::json& json);

}  // namespace krdx::host
