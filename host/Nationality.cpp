#include "host/Nationality.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace krdx::host {
namespace {

const Nationality kNationalities[] = {
#include "NationalityTable.inc"
};

}  // namespace

const Nationality* FindNationality(const std::string& alpha3) {
  const auto end = std::end(kNationalities);
  const auto it = std::lower_bound(
      std::begin(kNationalities), end, alpha3,
      [](const Nationality& n, const std::string& code) { return std::strcmp(n.code, code.c_str()) < 0; });
  return it != end && alpha3 == it->code ? &*it : nullptr;
}

}  // namespace krdx::host
