// krdx doctor: checks every way of reaching a reader and says what to do about each failure.
#pragma once

#include <string>

#include "Reader.h"

namespace krdx::cli {

struct DoctorOptions {
  std::string server;  // ADDRESS:PORT of a security-module server to check, or empty
  std::string sysfsRoot = "/sys/class/hidraw";
  std::string devRoot = "/dev";
};

// One line per check, "ok" or the fix; 0 when a reader answered.
int RunDoctor(const LinkOptions& link, const DoctorOptions& options);

}  // namespace krdx::cli
