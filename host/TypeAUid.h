// What a host reads from the library's Type A answers: the card types (ATQA) whose UID the
// library gives in eight bytes, and the one of those that it does not select.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krdx::host {

constexpr uint32_t kUnselectedCardType = 0x0044;

inline bool IsDoubleSizeUid(uint32_t atqa) {
  atqa &= 0xFFFF;
  return atqa == 0x0042 || atqa == 0x0044 || atqa == 0x0344;
}

inline size_t TypeAUidLength(uint32_t atqa) { return IsDoubleSizeUid(atqa) ? 8 : 4; }

// False for the card type whose SAK the library never asks for.
inline bool LibrarySelects(uint32_t atqa) { return (atqa & 0xFFFF) != kUnselectedCardType; }

}  // namespace krdx::host
