// The check character of an 18-character citizen ID number (GB 11643), ISO 7064 MOD 11-2.
#pragma once

#include <string>

namespace krdx::host {

// True when the number is 17 digits and the check character (a digit or X) they call for.
bool IsValidIdNumber(const std::string& number);

// The check character for 17 digits ('?' if they are not 17 digits).
char IdNumberCheckCharacter(const std::string& first17);

}  // namespace krdx::host
