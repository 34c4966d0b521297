// Placeholder until the TCP link lands.
#include "transport/TavroIp.h"

namespace krdx {

CTavroIp::CTavroIp() : m_socket(platform::kInvalidSocket), m_connected(0) {
  m_startedUp = platform::SocketsStartup();
}
CTavroIp::~CTavroIp() {
  Close();
  if (m_startedUp) platform::SocketsCleanup();
}
bool CTavroIp::Connect(const char*, int32_t, int32_t) { return false; }
int32_t CTavroIp::Send(const uint8_t*, int32_t) { return -1; }
int32_t CTavroIp::Receive(uint8_t*, int32_t) { return -1; }
void CTavroIp::Close() { m_connected = 0; }
bool IsDottedQuad(const char*) { return false; }
bool ProbeConnect(const char*, int32_t, int64_t) { return false; }

}  // namespace krdx
