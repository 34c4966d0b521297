// Hexadecimal and Base64 text for the API's byte fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krdx::service {

// Upper-case hexadecimal, no separators: "9000".
std::string HexText(const uint8_t* bytes, size_t count);
// Hexadecimal digits only (either case, even count, not empty); false for anything else.
bool ParseHexText(const std::string& text, std::vector<uint8_t>& bytes);
// Standard Base64 with padding.
std::string Base64Text(const uint8_t* bytes, size_t count);

}  // namespace krdx::service
