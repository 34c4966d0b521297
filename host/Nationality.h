// Nationalities of foreign permanent resident cards, by ISO 3166-1 alpha-3 code. The table
// is made at build time from Debian's iso-codes (the list and its zh_CN translation).
#pragma once

#include <string>

namespace krdx::host {

struct Nationality {
  const char* code;     // "CAN"
  const char* chinese;  // "加拿大"
  const char* english;  // "Canada"
};

// Null for a code that is not in the list.
const Nationality* FindNationality(const std::string& alpha3);

}  // namespace krdx::host
