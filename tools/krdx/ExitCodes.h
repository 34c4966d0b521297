// Process exit codes of the krdx tool, one per kind of failure.
#pragma once

namespace krdx::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,   // files, output, anything else
  kExitUsage = 2,     // bad arguments
  kExitNoReader = 3,  // the reader could not be opened
  kExitCard = 4,      // the reader or the card refused or failed a command
  kExitServer = 5,    // the security-module server failed or refused
};

}  // namespace krdx::cli
