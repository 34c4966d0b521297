// Whether a --port name is a device of the system beyond the names serial lines usually
// have: one under /dev on POSIX, one in Windows' device namespace (\\.\NAME) on Windows.
// The system side is in posix/ and win32/.
#pragma once

#include <string>

namespace krdx::cli {

bool IsSystemDeviceName(const std::string& name);

}  // namespace krdx::cli
