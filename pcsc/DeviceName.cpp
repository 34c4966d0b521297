// Device-name parsing: see DeviceName.h for the forms.
#include "pcsc/DeviceName.h"

#include <cctype>
#include <utility>

namespace krdx::pcsc {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A decimal number of 1 to `maxDigits` digits no larger than `max`, the whole text.
std::optional<uint32_t> ParseDecimal(const std::string& text, size_t maxDigits, uint32_t max) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<uint16_t> ParseHexId(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  uint16_t value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

// The library takes only dotted IPv4 addresses as TCP ones (any other text would be
// opened as a serial port), so nothing else passes here.
bool IsDottedIpv4(const std::string& text) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos) return false;
    if (!ParseDecimal(text.substr(start, end - start), 3, 255)) return false;
    start = end + 1;
  }
  return true;
}

std::nullopt_t Refuse(std::string* problem, std::string text) {
  if (problem != nullptr) *problem = std::move(text);
  return std::nullopt;
}

constexpr char kUsbForm[] =
    "usb: takes the vendor and product ids as two 4-digit hexadecimal numbers, as in "
    "usb:051a/511b";

std::optional<DeviceName> ParseUsb(const std::string& rest, std::string* problem) {
  // VVVV/PPPP, then nothing or ':' and a part this driver does not need.
  if (rest.size() < 9 || rest[4] != '/' || (rest.size() > 9 && rest[9] != ':')) {
    return Refuse(problem, kUsbForm);
  }
  const auto vendor = ParseHexId(rest.substr(0, 4));
  const auto product = ParseHexId(rest.substr(5, 4));
  if (!vendor || !product) return Refuse(problem, kUsbForm);
  DeviceName name;
  name.link = DeviceName::Link::kUsb;
  name.vendorId = *vendor;
  name.productId = *product;
  return name;
}

std::optional<DeviceName> ParseTcp(const std::string& rest, std::string* problem) {
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    return Refuse(problem, "tcp: takes an address and a port, as in tcp:127.0.0.1:12345");
  }
  const std::string address = rest.substr(0, colon);
  const auto port = ParseDecimal(rest.substr(colon + 1), 5, 65535);
  if (!IsDottedIpv4(address)) {
    return Refuse(problem, "\"" + address +
                               "\" is no dotted IPv4 address; the reader's TCP link takes only "
                               "those (no host names), as in tcp:127.0.0.1:12345");
  }
  if (!port || *port == 0) {
    return Refuse(problem, "\"" + rest.substr(colon + 1) + "\" is no port from 1 to 65535");
  }
  DeviceName name;
  name.link = DeviceName::Link::kTcp;
  name.address = address;
  name.port = static_cast<uint16_t>(*port);
  return name;
}

}  // namespace

std::optional<DeviceName> ParseDeviceName(const std::string& text, std::string* problem) {
  if (text.empty()) {
    return Refuse(problem,
                  "it is empty; give usb:VVVV/PPPP, tcp:A.B.C.D:PORT or a serial port's path");
  }
  if (StartsWith(text, "usb:")) return ParseUsb(text.substr(4), problem);
  if (StartsWith(text, "tcp:")) return ParseTcp(text.substr(4), problem);
  DeviceName name;
  name.link = DeviceName::Link::kSerial;
  name.address = text;
  return name;
}

}  // namespace krdx::pcsc
