// What ends `krdx serve`: SIGINT or SIGTERM on POSIX; Ctrl+C, Ctrl+Break, closing the
// console or shutting down on Windows, where the service control manager's STOP and
// SHUTDOWN come here too (RequestStop). The system side is in posix/ and win32/.
#pragma once

namespace krdx::cli {

class StopSignal {
 public:
  // Made before the service starts any thread: on POSIX the signals are blocked in every
  // thread started after this, so that only Wait receives them.
  StopSignal();
  // Tells a Windows console-close handler, which must not return before, that the
  // service has stopped.
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Returns once a stop was asked for.
  void Wait();
};

}  // namespace krdx::cli
