// Asking `krdx serve` to stop from elsewhere than the console: the service control
// handler's STOP and SHUTDOWN.
#pragma once

namespace krdx::cli {

void RequestStop();

}  // namespace krdx::cli
