// The settings of `krdx serve`, from its command line or, for the Windows service, from
// the registry; and the service's run between start and stop.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Reader.h"
#include "StopSignal.h"

namespace krdx::cli {

struct ServeOptions {
  std::string listen = "127.0.0.1:18088";
  std::string server;
  int timeoutSeconds = 5;
  std::vector<std::string> allowOrigins;
  std::vector<std::string> insecureOrigins;
  std::string tokenFile;
  int pollMs = 300;
  int clearAfterSeconds = 60;
  bool asService = false;  // run under the Windows service control manager
};

// Checks the settings, starts the service, prints its address on standard output, waits
// for `stop` and stops it. Messages and the request log go to `log`. The exit code.
int ServeUntilStopped(const LinkOptions& link, const ServeOptions& options, StopSignal& stop,
                      std::ostream& log);

}  // namespace krdx::cli
