// The 256-byte text record in each of its layouts. Character 124 (bytes 248-249) tells
// them apart: a space or NUL for the resident identity card, J for the residence permit of
// Hong Kong, Macao and Taiwan residents, I for the foreign permanent resident ID card
// (2017 edition). Any other letter names a card whose layout is not known here: its text
// is given as it stands, never as resident fields.
#pragma once

#include <cstdint>
#include <string>

#include "host/CardDates.h"
#include "host/IdentityText.h"

namespace krdx::host {

enum class CardType { kResident, kHkMacaoTaiwan, kForeignPermanent, kUnknown };

// "resident", "hk_macao_taiwan", "foreign_permanent", "unknown".
const char* CardTypeName(CardType type);

struct HkMacaoTaiwanFields {
  std::string name;
  std::string sexCode;
  std::string sex;
  std::string birthDate;
  std::string address;
  std::string idNumber;
  std::string issuingAuthority;
  std::string validFrom;
  std::string validTo;
  std::string passNumber;  // the travel pass to the mainland, 9 characters
  std::string issueCount;  // 2 digits
};

struct ForeignPermanentFields {
  std::string englishName;
  std::string sexCode;
  std::string sex;
  std::string permitNumber;
  std::string nationalityCode;  // ISO 3166-1 alpha-3
  std::string nationality;      // its Chinese name, empty for an unknown code
  std::string nationalityEn;    // its English name
  std::string chineseName;      // may be empty
  std::string validFrom;
  std::string validTo;
  std::string birthDate;
  std::string cardVersion;
  std::string authorityCode;  // of the authority that took the application
};

struct CardText {
  CardType type = CardType::kUnknown;
  std::string typeCode;  // the letter at character 124 as UTF-8, "" for a resident card
  IdentityFields resident;                    // kResident
  HkMacaoTaiwanFields hkMacaoTaiwan;          // kHkMacaoTaiwan
  ForeignPermanentFields foreignPermanent;    // kForeignPermanent
  std::string text;            // kUnknown: the whole record, blanks trimmed at both ends
  bool idNumberValid = false;  // resident and J: the ID number's check character holds
  bool expired = false;        // valid_to lies before `today` (never for 长期 or unknown)
};

constexpr int kCardTypeCharacter = 124;

// Every field as UTF-8, blanks trimmed at both ends; dates as the card gives them.
CardText DecodeCardText(const uint8_t* record, const CalendarDate& today);

}  // namespace krdx::host
