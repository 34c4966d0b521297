#include "SystemDevice.h"

#include <sys/stat.h>

namespace krdx::cli {

bool IsSystemDeviceName(const std::string& name) {
  struct stat info {};
  return stat(("/dev/" + name).c_str(), &info) == 0;
}

}  // namespace krdx::cli
