// Placeholder until the frame protocol lands.
#include "reader/CardReader.h"

namespace krdx {

bool CCardReader::SendFrame(uint8_t, const uint8_t*, int32_t) { return false; }
bool CCardReader::ReceiveFrame(uint32_t) { return false; }
bool CCardReader::ApplicationTransfer(int32_t, uint8_t*, int32_t) { return false; }
bool CCardReader::WatchdogStep() { return false; }

}  // namespace krdx
