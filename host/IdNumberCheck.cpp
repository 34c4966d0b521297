#include "host/IdNumberCheck.h"

namespace krdx::host {

char IdNumberCheckCharacter(const std::string& first17) {
  if (first17.size() != 17) return '?';
  // Weight of position i is 2^(17-i) mod 11; the check makes the weighted sum 1 mod 11.
  int sum = 0;
  int weight = 1;
  for (int i = 16; i >= 0; --i) {
    const char c = first17[static_cast<size_t>(i)];
    if (c < '0' || c > '9') return '?';
    weight = weight * 2 % 11;
    sum += (c - '0') * weight;
  }
  const int check = (12 - sum % 11) % 11;
  return check == 10 ? 'X' : static_cast<char>('0' + check);
}

bool IsValidIdNumber(const std::string& number) {
  if (number.size() != 18) return false;
  const char expected = IdNumberCheckCharacter(number.substr(0, 17));
  const char last = number[17] == 'x' ? 'X' : number[17];
  return expected != '?' && last == expected;
}

}  // namespace krdx::host
