#include "host/CardText.h"

#include "host/IdNumberCheck.h"
#include "host/Nationality.h"

namespace krdx::host {
namespace {

HkMacaoTaiwanFields DecodeHkMacaoTaiwan(const uint8_t* record) {
  FieldReader r(record);
  HkMacaoTaiwanFields f;
  f.name = r.Next(15);
  f.sexCode = r.Next(1);
  r.Skip(2);  // no nation on this card
  f.birthDate = r.Next(8);
  f.address = r.Next(35);
  f.idNumber = r.Next(18);
  f.issuingAuthority = r.Next(15);
  f.validFrom = r.Next(8);
  f.validTo = r.Next(8);
  f.passNumber = r.Next(9);
  f.issueCount = r.Next(2);
  f.sex = SexName(f.sexCode);
  return f;
}

ForeignPermanentFields DecodeForeignPermanent(const uint8_t* record) {
  FieldReader r(record);
  ForeignPermanentFields f;
  f.englishName = r.Next(60);
  f.sexCode = r.Next(1);
  f.permitNumber = r.Next(15);
  f.nationalityCode = r.Next(3);
  f.chineseName = r.Next(15);
  f.validFrom = r.Next(8);
  f.validTo = r.Next(8);
  f.birthDate = r.Next(8);
  f.cardVersion = r.Next(2);
  f.authorityCode = r.Next(4);
  f.sex = SexName(f.sexCode);
  if (const Nationality* n = FindNationality(f.nationalityCode)) {
    f.nationality = n->chinese;
    f.nationalityEn = n->english;
  }
  return f;
}

// The whole record: NUL characters count as blanks, so that text after one is kept.
std::string WholeText(const uint8_t* record) {
  uint8_t copy[kTextRecordSize];
  for (int i = 0; i < kTextRecordSize; i += 2) {
    const bool nul = record[i] == 0 && record[i + 1] == 0;
    copy[i] = nul ? ' ' : record[i];
    copy[i + 1] = nul ? 0 : record[i + 1];
  }
  return TrimBlanks(Utf16LeToUtf8(copy, kTextRecordSize / 2));
}

}  // namespace

const char* CardTypeName(CardType type) {
  switch (type) {
    case CardType::kResident: return "resident";
    case CardType::kHkMacaoTaiwan: return "hk_macao_taiwan";
    case CardType::kForeignPermanent: return "foreign_permanent";
    case CardType::kUnknown: break;
  }
  return "unknown";
}

CardText DecodeCardText(const uint8_t* record, const CalendarDate& today) {
  CardText card;
  const uint8_t* letter = record + 2 * kCardTypeCharacter;
  const bool blank = (letter[0] == ' ' || letter[0] == 0) && letter[1] == 0;
  card.typeCode = blank ? "" : Utf16LeToUtf8(letter, 1);
  if (blank) {
    card.type = CardType::kResident;
    card.resident = DecodeIdentityText(record);
    card.idNumberValid = IsValidIdNumber(card.resident.idNumber);
    card.expired = IsExpired(card.resident.validTo, today);
  } else if (card.typeCode == "J") {
    card.type = CardType::kHkMacaoTaiwan;
    card.hkMacaoTaiwan = DecodeHkMacaoTaiwan(record);
    card.idNumberValid = IsValidIdNumber(card.hkMacaoTaiwan.idNumber);
    card.expired = IsExpired(card.hkMacaoTaiwan.validTo, today);
  } else if (card.typeCode == "I") {
    card.type = CardType::kForeignPermanent;
    card.foreignPermanent = DecodeForeignPermanent(record);
    card.expired = IsExpired(card.foreignPermanent.validTo, today);
  } else {
    // The 2023 edition of the foreign permanent resident card among others: no public
    // description of its layout is at hand, so its fields are not guessed at.
    card.type = CardType::kUnknown;
    card.text = WholeText(record);
  }
  return card;
}

}  // namespace krdx::host
