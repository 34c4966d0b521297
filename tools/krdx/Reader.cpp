/*
 * Wraps the driver's handle and words its failures for the command line. A Reader opens its device
 * on construction and does not throw on failure, so callers test IsOpen first and return NoReader
 * if it is false. DescribeLink names the link in that message, guessing its kind from the port
 * text.
 */
#include "Reader.h"

#include <cstdio>
#include <iostream>

#include "ExitCodes.h"

namespace krdx::cli {

Reader::Reader(const LinkOptions& o)
    : handle_(KRDXOpenDevice(o.port.c_str(), o.vendorOrTcpPort, o.productId, o.index,
                             o.linkTimeout, nullptr)) {}

Reader::~Reader() {
  // A failed open leaves KRDX_INVALID_HANDLE, which must not be closed.
  if (IsOpen()) KRDXCloseDevice(handle_);
}

std::string Reader::IdentityErrorName(int32_t code) const {
  // Zeroed, so if the driver writes nothing the name is empty and becomes "unknown".
  char name[64] = {};
  KRDXGetTwoIdErrorInfo(handle_, code, name, sizeof name);
  return name[0] != '\0' ? name : "unknown";
}

int Reader::CardFailure(const std::string& what) const {
  std::cerr << "krdx: " << what << " failed (error code " << ErrorCode() << ")\n";
  return kExitCard;
}

// A port made only of digits and dots counts as TCP, any other non-empty one as serial. Zero ids
// or TCP ports are shown as their defaults, and snprintf cuts a very long port name to fit the
// buffer.
std::string DescribeLink(const LinkOptions& o) {
  char text[160];
  if (o.port.empty()) {
    std::snprintf(text, sizeof text, "USB reader %04x:%04x #%d",
                  o.vendorOrTcpPort ? o.vendorOrTcpPort : 0x051A,
                  o.productId ? o.productId : 0x511B, o.index);
  } else if (o.port.find_first_not_of("0123456789.") == std::string::npos) {
    std::snprintf(text, sizeof text, "TCP reader %s:%d", o.port.c_str(),
                  o.vendorOrTcpPort ? o.vendorOrTcpPort : 12345);
  } else {
    std::snprintf(text, sizeof text, "serial reader on %s", o.port.c_str());
  }
  return text;
}

int NoReader(const LinkOptions& options) {
  std::cerr << "krdx: cannot open the " << DescribeLink(options)
            << " (is it attached and powered? try 'krdx doctor')\n";
  return kExitNoReader;
}

// The separator goes only between bytes: 3B 0A with ":" gives "3B:0A", and a count of 0 gives an
// empty string.
std::string Hex(const uint8_t* bytes, size_t count, const char* separator) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace krdx::cli
