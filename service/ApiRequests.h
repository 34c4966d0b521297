// Reading the API's JSON request bodies; each gives a 400 answer for anything malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/ApiReply.h"
#include "service/ReaderJobs.h"

namespace krdx::service {

// Either the parsed arguments or the failure to answer with.
template <typename T>
struct Parsed {
  std::optional<T> value;
  ApiReply failure;
};

// {"photo": "jpeg" | "wlt" | "none"}, the body optional (jpeg).
Parsed<PhotoFormat> ParseIdentityRequest(const std::string& body);
// {"apdus": ["00A4040000", ...]}: 1 to kMaxApdus APDUs of 1 to kMaxApduBytes bytes.
Parsed<std::vector<std::vector<uint8_t>>> ParseApduRequest(const std::string& body);
// {"times": N} with N from 1 to 10, the body optional (1).
Parsed<int> ParseBeepRequest(const std::string& body);

}  // namespace krdx::service
