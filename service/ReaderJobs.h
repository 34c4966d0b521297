// The reader operations behind the API routes. Each runs on the reader's worker thread
// with an open handle and turns the library's results and error codes into an answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krdxReadCardDriver.h"
#include "service/ApiReply.h"

namespace krdx::service {

struct IdentityServer {
  std::string address;
  int32_t port = 0;
  int32_t timeoutSeconds = 5;
};

enum class PhotoFormat { kJpeg, kWlt, kNone };

// The photo's picture size, which the WLT format fixes.
constexpr int kPhotoWidth = 102;
constexpr int kPhotoHeight = 126;
// APDUs per request, each of 1 to kMaxApduBytes bytes.
constexpr size_t kMaxApdus = 32;
constexpr size_t kMaxApduBytes = 256;

ApiReply ReadIdentity(KRDX_HANDLE handle, const IdentityServer& server, PhotoFormat photo);
ApiReply ReadIdentityNumber(KRDX_HANDLE handle);
ApiReply ScanTypeA(KRDX_HANDLE handle);
ApiReply ExchangeApdus(KRDX_HANDLE handle, const std::vector<std::vector<uint8_t>>& apdus);
ApiReply SoundBeeper(KRDX_HANDLE handle, int times);

}  // namespace krdx::service
