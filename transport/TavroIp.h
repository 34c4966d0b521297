// Blocking TCP client: the reader's TCP link and the security-module server link.
#pragma once

#include <cstdint>

#include "platform/Sockets.h"

namespace krdx {

class CTavroIp {
 public:
  CTavroIp();
  virtual ~CTavroIp();
  CTavroIp(const CTavroIp&) = delete;
  CTavroIp& operator=(const CTavroIp&) = delete;

  bool Connect(const char* host, int32_t port, int32_t timeoutSeconds);
  int32_t Send(const uint8_t* data, int32_t length);
  int32_t Receive(uint8_t* buffer, int32_t length);
  // Drops, without waiting, what the peer sent that no Receive has taken: an answer that
  // came after its receive had timed out, or bytes the peer sent unasked.
  void DropUnread();
  void Close();
  bool IsConnected() const { return m_connected != 0; }

 private:
  platform::SocketHandle m_socket;
  uint8_t m_connected;
  bool m_startedUp;
};

// True when text reads as four dot-separated decimal numbers, each 0..255.
bool IsDottedQuad(const char* text);
// True when a connection to host:port could be started within timeoutMicroseconds.
bool ProbeConnect(const char* host, int32_t port, int64_t timeoutMicroseconds);

}  // namespace krdx
