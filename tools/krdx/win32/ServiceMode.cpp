// krdx serve --service: the web service under the service control manager. STOP and
// SHUTDOWN end it as Ctrl+C ends it on a console; its request log (never card data) goes
// to %ProgramData%\krdx\serve.log.
#include "ServiceMode.h"

#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "ExitCodes.h"
#include "LinkKind.h"
#include "win32/ServiceSettings.h"
#include "win32/StopRequest.h"

namespace krdx::cli {
namespace {

constexpr wchar_t kServiceName[] = L"krdx";
// A log longer than this at start is kept as serve.log.old and a new one begun.
constexpr std::uintmax_t kLogLimitBytes = 1 << 20;
constexpr DWORD kStartWaitMs = 10000;
constexpr DWORD kStopWaitMs = 10000;

// What the dispatcher's thread hands to ServiceMain and back; one service per process.
const LinkOptions* g_link = nullptr;
const ServeOptions* g_options = nullptr;
int g_exitCode = kExitOk;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;

void Report(DWORD state, int exitCode = kExitOk, DWORD waitHintMs = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode == kExitOk ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
  status.dwWaitHint = waitHintMs;
  static DWORD checkPoint = 0;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++checkPoint : 0;
  SetServiceStatus(g_statusHandle, &status);
}

// Set once the service has stopped and closed its log: only the process's exit is left.
HANDLE ServedEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, kExitOk, kStopWaitMs);
      RequestStop();
      // An installer removes the program's files as soon as its stop request returns
      // (Wine's does not wait for the stopped state): return only once the log is closed
      // and the reader released, then end the process at once, so that nothing of it
      // holds a file. ServiceMain has reported the exit code by then.
      if (WaitForSingleObject(ServedEvent(), kStopWaitMs) == WAIT_OBJECT_0) {
        Report(SERVICE_STOPPED, g_exitCode);
        ExitProcess(static_cast<UINT>(g_exitCode));
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

std::filesystem::path LogFolder() {
  PWSTR programData = nullptr;
  std::filesystem::path folder;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData) == S_OK) {
    folder = std::filesystem::path(programData) / L"krdx";
  }
  CoTaskMemFree(programData);
  return folder;
}

std::ofstream OpenLog() {
  const std::filesystem::path folder = LogFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path file = folder / L"serve.log";
  if (std::filesystem::file_size(file, ignored) > kLogLimitBytes && !ignored) {
    std::filesystem::rename(file, folder / L"serve.log.old", ignored);
  }
  return std::ofstream(file, std::ios::app);
}

int Serve(std::ostream& log) {
  ServeOptions options = *g_options;
  LinkOptions link = *g_link;
  std::string problem;
  if (!ReadServiceSettings(options, link, problem) ||
      !(problem = CheckLinkOptions(link)).empty()) {
    log << "krdx serve: " << problem << std::endl;
    return kExitUsage;
  }
  log << "krdx serve: service starting on " << options.listen << " (krdx " KRDX_VERSION ")"
      << std::endl;
  StopSignal stop;
  Report(SERVICE_RUNNING);
  return ServeUntilStopped(link, options, stop, log);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, OnControl, nullptr);
  if (g_statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING, kExitOk, kStartWaitMs);
  std::ofstream log = OpenLog();
  g_exitCode = Serve(log);
  log << "krdx serve: service stopped (exit code " << g_exitCode << ")" << std::endl;
  log.close();
  SetEvent(ServedEvent());
  Report(SERVICE_STOPPED, g_exitCode);
}

}  // namespace

void AddServiceOption(CLI::App& serve, ServeOptions& options) {
  serve.add_flag("--service", options.asService,
                 "Run as the Windows service krdx (for the service control manager); its "
                 "settings come from HKLM\\SOFTWARE\\krdx\\Service, see docs/windows.md");
}

int RunAsService(const LinkOptions& link, const ServeOptions& options) {
  g_link = &link;
  g_options = &options;
  SERVICE_TABLE_ENTRYW services[] = {{const_cast<wchar_t*>(kServiceName), ServiceMain},
                                     {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(services)) {
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::cerr << "krdx serve: --service is for the service control manager; from a console "
                   "run 'krdx serve' without it\n";
      return kExitUsage;
    }
    std::cerr << "krdx serve: the service control manager refused the service (error "
              << GetLastError() << ")\n";
    return kExitFailure;
  }
  return g_exitCode;
}

}  // namespace krdx::cli
