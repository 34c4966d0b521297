#include "StopSignal.h"

#include <windows.h>

#include "win32/StopRequest.h"

namespace krdx::cli {
namespace {

// Longest a console-close handler waits for the service to stop; Windows ends the process
// some seconds after the event in any case.
constexpr DWORD kCloseWaitMs = 4000;

// Manual-reset events, made once: a stop asked for, and the service stopped.
HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

HANDLE StoppedEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: let the service close the reader first.
      RequestStop();
      WaitForSingleObject(StoppedEvent(), kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;  // a user logging off does not stop a service
  }
}

}  // namespace

void RequestStop() { SetEvent(StopEvent()); }

StopSignal::StopSignal() {
  StopEvent();
  StoppedEvent();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignal::~StopSignal() { SetEvent(StoppedEvent()); }

void StopSignal::Wait() { WaitForSingleObject(StopEvent(), INFINITE); }

}  // namespace krdx::cli
