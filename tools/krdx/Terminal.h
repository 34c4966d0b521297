// Whether standard error is a terminal (a console on Windows): the progress bar is drawn
// only there. The system side is in posix/ and win32/.
#pragma once

namespace krdx::cli {

bool StandardErrorIsTerminal();

}  // namespace krdx::cli
