// The identity card's fields as JSON, named as `krdx id-read --json` names them.
#pragma once

#include <nlohmann/json.hpp>

#include "IdentityText.h"

namespace krdx::service {

nlohmann::json IdentityCardJson(const cli::IdentityFields& fields);

}  // namespace krdx::service
