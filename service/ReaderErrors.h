// Turning the library's two error codes into API failures.
#pragma once

#include <cstdint>
#include <string>

#include "krdxReadCardDriver.h"
#include "service/ApiReply.h"

namespace krdx::service {

// Reader error codes 3 (nothing read) and 4 (empty answer): the link itself is gone. So is
// code 1 left by a failed call: its frame could not even be sent (a TCP reader that went
// away fails every send after the first failed read).
inline bool IsLinkFailure(int32_t readerCode) {
  return readerCode == 1 || readerCode == 3 || readerCode == 4;
}

// A failure named after the handle's reader error code.
ApiReply ReaderFailure(int status, int32_t readerCode);

// A failure named after the identity error code `code` (TIEC_ name from the library).
ApiReply IdentityFailure(int status, KRDX_HANDLE handle, int32_t code);

}  // namespace krdx::service
