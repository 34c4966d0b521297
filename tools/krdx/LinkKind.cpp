#include "LinkKind.h"

#include <cstdint>
#include <cstdio>

#include "SystemDevice.h"
#include "host/HostName.h"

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

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// A serial port by its look: a path, a name the system gives serial lines, or a device of
// the system. Such names are never looked up as host names.
bool NamesSerialDevice(const std::string& port) {
  if (port.find('/') != std::string::npos) return true;
  for (const char* start : {"tty", "cu.", "rfcomm", "COM"}) {
    if (StartsWith(port, start)) return true;
  }
  return IsSystemDeviceName(port);
}

// --port HOST:PORT, the form --server takes: the host resolved, the port moved to --vid.
std::string ResolveHostAndPort(LinkOptions& o, size_t colon) {
  const std::string host = o.port.substr(0, colon);
  long value = 0;
  if (!ParseDecimal(o.port.substr(colon + 1), value) || !InRange(value, 1, kHighestPort)) {
    return "--port '" + o.port + "': after the colon give the TCP port, 1 to 65535 (or give the "
           "address alone and the port with --vid)";
  }
  if (o.vendorGiven && o.vendorOrTcpPort != value) {
    return "--port '" + o.port + "' and --vid " + std::to_string(o.vendorOrTcpPort) +
           " give two TCP ports: give it once";
  }
  std::string address, error;
  if (!host::ResolveIPv4(host, address, &error)) {
    return "--port '" + o.port + "': '" + host + "' is no IPv4 address or host name here (" +
           error + ")";
  }
  if (address != host) o.portName = host;
  o.port = address;
  o.vendorOrTcpPort = static_cast<int32_t>(value);
  o.vendorGiven = true;
  return "";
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

std::string ResolveLinkPort(LinkOptions& o) {
  if (o.port.empty() || host::IsPlainDottedQuad(o.port)) return "";
  const size_t colon = o.port.rfind(':');
  if (colon != std::string::npos && colon > 0 && o.port.find('/') == std::string::npos) {
    return ResolveHostAndPort(o, colon);
  }
  // The driver reads "127.0.0.1 junk" or "1.2.3.4x" as an address; nobody means that.
  if (IsDottedQuad(o.port)) {
    return "--port '" + o.port + "' is not a dotted IPv4 address: give four numbers from 0 to "
           "255 separated by dots and nothing else";
  }
  if (NamesSerialDevice(o.port) || LooksLikeMistypedAddress(o.port)) return "";
  std::string address;
  // A name that does not resolve stays a serial port name, as the driver takes it.
  if (host::ResolveIPv4(o.port, address)) {
    o.portName = o.port;
    o.port = address;
  }
  return "";
}

std::string CheckLinkOptions(const LinkOptions& o) {
  if (o.linkTimeout < 0) return "--link-timeout must be 0 or more";
  switch (KindOf(o)) {
    case LinkKind::kTcp:
      // 0 stands for the default port only when --vid was left out.
      if (!InRange(o.vendorOrTcpPort, o.vendorGiven ? 1 : 0, kHighestPort)) {
        return "--vid is the TCP port on this link: give 1 to 65535, got " +
               std::to_string(o.vendorOrTcpPort) + (o.vendorOrTcpPort == 0 ? " (leave --vid "
               "out for the default port 12345)" : "");
      }
      if (o.linkTimeout > kMaxTcpLinkTimeoutSeconds) {
        return "--link-timeout is in seconds on TCP: give 0 to " +
               std::to_string(kMaxTcpLinkTimeoutSeconds) + ", got " + std::to_string(o.linkTimeout);
      }
      return "";
    case LinkKind::kUsb:
      if (!InRange(o.vendorOrTcpPort, 0, kHighestUsbId) || !InRange(o.productId, 0, kHighestUsbId)) {
        return "--vid and --pid are USB ids from 0x0001 to 0xFFFF";
      }
      if (o.index < 0) return "--index must be 0 or more";
      return "";
    case LinkKind::kSerial:
      if (o.linkTimeout > kMaxSerialLinkTimeoutMs) {
        return "--link-timeout is in milliseconds on serial: give 0 to " +
               std::to_string(kMaxSerialLinkTimeoutMs) + ", got " + std::to_string(o.linkTimeout);
      }
      return "";
  }
  return "";
}

bool ResolveServer(const std::string& server, std::string& address, int& port,
                   std::string* problem) {
  auto fail = [problem](const std::string& why) {
    if (problem) *problem = why;
    return false;
  };
  const size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("no ADDRESS:PORT");
  long value = 0;
  if (!ParseDecimal(server.substr(colon + 1), value) || !InRange(value, 1, kHighestPort)) {
    return fail("the port must be 1 to 65535");
  }
  const std::string host = server.substr(0, colon);
  std::string error;
  if (!host::ResolveIPv4(host, address, &error)) {
    return fail("'" + host + "' is no IPv4 address or host name here (" + error + ")");
  }
  port = static_cast<int>(value);
  return true;
}

std::string ServerUsage(const std::string& server, const std::string& problem) {
  return "--server wants ADDRESS:PORT: use a dotted IPv4 address and a port from 1 to 65535 "
         "(192.0.2.7:7100; a host name may stand for the address), got '" + server + "'" +
         (problem.empty() ? "" : ": " + problem);
}

}  // namespace krdx::cli
