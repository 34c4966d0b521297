// Placeholder until the serial link lands.
#include "transport/WINComm.h"

namespace krdx {

bool CWINComm::Open(const char*, int32_t, int32_t, int32_t, int32_t, uint32_t) { return false; }
int32_t CWINComm::Read(uint8_t*, int32_t) { return 0; }
int32_t CWINComm::Write(const uint8_t*, int32_t) { return 0; }
void CWINComm::Close() {}
bool CWINComm::Configure(platform::SerialHandle, int32_t, int32_t, int32_t, int32_t, uint32_t) {
  return false;
}

}  // namespace krdx
