// Why a COM port would not open on Windows: the driver opens \\.\NAME, which is what lets
// COM10 to COM256 open at all.
#include "SerialDiagnosis.h"

#include <windows.h>

namespace krdx::cli {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

std::string ProblemOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return "no such COM port (is the adapter plugged in? Device Manager lists the ports "
             "under 'Ports (COM & LPT)', and 'krdx doctor' lists those Windows knows)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "the port is in use by another program";
    default:
      return "Windows error " + std::to_string(error);
  }
}

}  // namespace

std::string SerialDevicePath(const std::string& portName) {
  return portName.rfind(kDevicePrefix, 0) == 0 ? portName : kDevicePrefix + portName;
}

std::string SerialOpenProblem(const std::string& devicePath) {
  const HANDLE port = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return ProblemOfError(GetLastError());
  DCB settings{};
  settings.DCBlength = sizeof settings;
  const bool serial = GetCommState(port, &settings) != 0;
  CloseHandle(port);
  return serial ? "" : "not a serial port (the name is no communications device)";
}

}  // namespace krdx::cli
