// Placeholder until the identity read lands.
#include "reader/CardReader.h"

namespace krdx {

uint8_t CCardReader::readIdentityCard(const char*, int32_t, IdentityResult*, int32_t) { return 0; }
void CCardReader::NotifyIdCallback() {
  if (idCallback != nullptr) idCallback(0, 0, 0, 0);
}

}  // namespace krdx
