#include "LinkKind.h"

#include <cstdint>
#include <cstdio>

namespace krdx::cli {
namespace {

constexpr long kHighestPort = 65535;
constexpr long kHighestUsbId = 0xFFFF;

bool InRange(long value, long low, long high) { return value >= low && value <= high; }

// Whole text as a decimal number; false on anything else.
bool ParseDecimal(const std::string& text, long& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stol(text);
  return true;
}

}  // namespace

bool IsDottedQuad(const std::string& text) {
  int part[4] = {};
  if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]) != 4) {
    return false;
  }
  for (int value : part) {
    if (static_cast<uint32_t>(value) > 255u) return false;
  }
  return true;
}

bool LooksLikeMistypedAddress(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
         text.find('.') != std::string::npos && !IsDottedQuad(text);
}

LinkKind KindOf(const LinkOptions& o) {
  if (o.port.empty()) return LinkKind::kUsb;
  return IsDottedQuad(o.port) ? LinkKind::kTcp : LinkKind::kSerial;
}

std::string CheckLinkOptions(const LinkOptions& o) {
  if (o.linkTimeout < 0) return "--link-timeout must be 0 or more";
  switch (KindOf(o)) {
    case LinkKind::kTcp:
      // 0 stands for the default port.
      if (!InRange(o.vendorOrTcpPort, 0, kHighestPort)) {
        return "--vid is the TCP port on this link: give 1 to 65535, got " +
               std::to_string(o.vendorOrTcpPort);
      }
      return "";
    case LinkKind::kUsb:
      if (!InRange(o.vendorOrTcpPort, 0, kHighestUsbId) || !InRange(o.productId, 0, kHighestUsbId)) {
        return "--vid and --pid are USB ids from 0x0001 to 0xFFFF";
      }
      if (o.index < 0) return "--index must be 0 or more";
      return "";
    case LinkKind::kSerial:
      return "";
  }
  return "";
}

bool SplitServer(const std::string& server, std::string& address, int& port) {
  const size_t colon = server.rfind(':');
  if (colon == std::string::npos) return false;
  long value = 0;
  if (!ParseDecimal(server.substr(colon + 1), value) || !InRange(value, 1, kHighestPort)) {
    return false;
  }
  address = server.substr(0, colon);
  // The driver's own test accepts more than plain dotted text ("1.2.3.4x"); ask for plain.
  if (address.find_first_not_of("0123456789.") != std::string::npos || !IsDottedQuad(address)) {
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

}  // namespace krdx::cli
