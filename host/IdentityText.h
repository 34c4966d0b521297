// The resident identity card's 256-byte text record: UCS-2 little-endian fields in fixed
// places; and the conversions and code names that every layout shares.
#pragma once

#include <cstdint>
#include <string>

namespace krdx::host {

struct IdentityFields {
  std::string name;
  std::string sexCode;
  std::string sex;  // the code's name, e.g. "男"
  std::string nationCode;
  std::string nation;  // the code's name, e.g. "汉"
  std::string birthDate;
  std::string address;
  std::string idNumber;
  std::string issuingAuthority;
  std::string validFrom;
  std::string validTo;
};

constexpr int kTextRecordSize = 256;

// The resident identity card's fields as UTF-8, blanks trimmed at both ends. CardText.h
// tells the layouts apart first.
IdentityFields DecodeIdentityText(const uint8_t* record);

// Without the spaces, NUL characters and ideographic spaces at either end.
std::string TrimBlanks(const std::string& text);

// UCS-2 / UTF-16 little-endian to UTF-8; stops at a NUL character.
std::string Utf16LeToUtf8(const uint8_t* bytes, int characters);

// Walks the record's fields in order; widths in characters (UCS-2 code units).
class FieldReader {
 public:
  explicit FieldReader(const uint8_t* record) : at_(record) {}
  std::string Next(int characters) {
    std::string text = TrimBlanks(Utf16LeToUtf8(at_, characters));
    at_ += 2 * characters;
    return text;
  }
  void Skip(int characters) { at_ += 2 * characters; }

 private:
  const uint8_t* at_;
};

// Names for the sex codes (GB/T 2261.1) and the nation codes (GB/T 3304); empty if unknown.
std::string SexName(const std::string& code);
std::string NationName(const std::string& code);

}  // namespace krdx::host
