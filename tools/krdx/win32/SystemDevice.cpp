#include "SystemDevice.h"

namespace krdx::cli {

// Windows has no folder of devices to look in; a name in its device namespace says so itself.
bool IsSystemDeviceName(const std::string& name) { return name.rfind("\\\\.\\", 0) == 0; }

}  // namespace krdx::cli
