#include "Terminal.h"

#include <io.h>

#include <cstdio>

namespace krdx::cli {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace krdx::cli
