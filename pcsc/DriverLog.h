// The driver's messages: into pcscd's own log (log_msg, which pcscd gives the drivers it
// loads) when the driver runs inside pcscd, else to standard error. Each message names the
// driver, so that pcscd's "Open Port ... Failed" has its reason beside it.
#pragma once

#include <string>

namespace krdx::pcsc {

void LogError(const std::string& message);
void LogInfo(const std::string& message);

}  // namespace krdx::pcsc
