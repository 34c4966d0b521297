#include "Terminal.h"

#include <unistd.h>

namespace krdx::cli {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace krdx::cli
