// The device names pcscd hands to the driver, and the link each one means.
//
//   usb:VVVV/PPPP[:anything]   the USB reader with these vendor and product ids (the part
//                              after the ids, such as ":libudev:0:/dev/...", is ignored)
//   tcp:A.B.C.D:PORT           a reader on the network (dotted IPv4 address, port 1-65535)
//   anything else              a serial port path (/dev/ttyUSB0)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krdx::pcsc {

struct DeviceName {
  enum class Link { kUsb, kTcp, kSerial };
  Link link = Link::kSerial;
  uint16_t vendorId = 0;    // kUsb
  uint16_t productId = 0;   // kUsb
  std::string address;      // kTcp: the dotted IPv4 address; kSerial: the path
  uint16_t port = 0;        // kTcp
};

// Nothing for a name that is empty or malformed (tcp: without a valid address or port,
// usb: without two 4-digit hexadecimal ids); `problem`, when given, then says what is
// wrong with it and what would be right, for the driver's log.
std::optional<DeviceName> ParseDeviceName(const std::string& name, std::string* problem = nullptr);

}  // namespace krdx::pcsc
