// krdx doctor: checks every way of reaching a reader and says what to do about each failure.
#pragma once

#include <string>

#include "Reader.h"

namespace krdx::cli {

struct DoctorOptions {
  std::string server;  // ADDRESS:PORT of a security-module server to check, or empty
  std::string sysfsRoot = "/sys/class/hidraw";
  std::string devRoot = "/dev";
  bool foundIsOk = false;  // exit 0 whenever a reader answers, whatever else asks for a fix
};

// One line per check: "ok", "FIX" with what to do, or "-" for a way of reaching a reader
// that is simply not in use. Exits 0 when a reader answered and nothing asks for a fix,
// 1 when a reader answered but something does, and the no-reader code when none answered.
int RunDoctor(const LinkOptions& link, const DoctorOptions& options);

}  // namespace krdx::cli
