#include "service/IdentityJson.h"

namespace krdx::service {

nlohmann::json IdentityCardJson(const cli::IdentityFields& f) {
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

}  // namespace krdx::service
