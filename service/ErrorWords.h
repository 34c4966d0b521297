// Names and plain sentences for the library's reader and identity error codes.
#pragma once

#include <cstdint>
#include <string>

namespace krdx::service {

std::string ReaderErrorName(int32_t code);
std::string ReaderErrorSentence(int32_t code);
std::string IdentityErrorName(int32_t code);
std::string IdentityErrorSentence(int32_t code);

}  // namespace krdx::service
