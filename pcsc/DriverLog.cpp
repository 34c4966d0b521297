// Messages into pcscd's log (see DriverLog.h).
#include "pcsc/DriverLog.h"

#include <cstdio>

extern "C" {
#include <debuglog.h>
}

// pcscd exports log_msg to its drivers. Weak, so that the driver also loads where no pcscd
// is (its tests), and links with --no-undefined.
#pragma weak log_msg

namespace krdx::pcsc {

namespace {

constexpr char kPrefix[] = "ifd-krdx: ";

void Log(int priority, const std::string& message) {
  if (&log_msg != nullptr) {
    log_msg(priority, "%s%s", kPrefix, message.c_str());
    return;
  }
  std::fprintf(stderr, "%s%s\n", kPrefix, message.c_str());
}

}  // namespace

void LogError(const std::string& message) { Log(PCSC_LOG_ERROR, message); }
void LogInfo(const std::string& message) { Log(PCSC_LOG_INFO, message); }

}  // namespace krdx::pcsc
