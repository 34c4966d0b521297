#include "ServiceMode.h"

#include <iostream>

#include "ExitCodes.h"

namespace krdx::cli {

// systemd runs `krdx serve` as it is (packaging/systemd): no option needed.
void AddServiceOption(CLI::App&, ServeOptions&) {}

int RunAsService(const LinkOptions&, const ServeOptions&) {
  std::cerr << "krdx serve: --service is for Windows\n";
  return kExitUsage;
}

}  // namespace krdx::cli
