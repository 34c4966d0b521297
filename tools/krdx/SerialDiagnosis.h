// Why a serial port would not open: the driver only says that it did not, so krdx looks at
// the device itself to tell a missing device, a file that is no serial line and a refusal
// apart.
#pragma once

#include <string>

namespace krdx::cli {

// The device path the driver opens for a port name: a name starting with '/' as it is,
// any other under /dev/.
std::string SerialDevicePath(const std::string& portName);

// One phrase for the message, such as "permission denied: ..."; empty when the device
// opens as a serial line here (the reason is then elsewhere: its settings).
std::string SerialOpenProblem(const std::string& devicePath);

}  // namespace krdx::cli
