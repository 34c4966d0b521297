// Placeholder until the USB HID link lands.
#include "transport/WINUsb.h"

namespace krdx {

bool CWINUsb::Open(uint16_t, uint16_t, int32_t) { return false; }
bool CWINUsb::ReadFrame(uint8_t*, int32_t, uint32_t) { return false; }
bool CWINUsb::WriteFrame(const uint8_t*, int32_t) { return false; }
void CWINUsb::Close() {}
int32_t CWINUsb::CountDevices(uint16_t, uint16_t) { return 0; }
bool CWINUsb::ReadReport(uint8_t*, int32_t, uint32_t) { return false; }

}  // namespace krdx
