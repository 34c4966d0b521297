#include "service/PersonalData.h"

#include <windows.h>
#include <werapi.h>

#include <string>

namespace krdx::service {

void SecureZero(void* data, size_t size) { SecureZeroMemory(data, size); }

// Windows cannot refuse a debugger of the same user its memory; Windows Error Reporting,
// which would keep a crashed process's memory and may send it away, leaves this program out.
bool KeepOutOfDumps() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return false;
  std::wstring name(path, length);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name = name.substr(slash + 1);
  return SUCCEEDED(WerAddExcludedApplication(name.c_str(), FALSE));
}

}  // namespace krdx::service
