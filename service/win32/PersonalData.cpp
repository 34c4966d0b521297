#include "service/PersonalData.h"

#include <windows.h>

#include <string>

namespace krdx::service {
namespace {

// wer.dll's own declaration; it is loaded at run time, as on some editions it is missing.
using ExcludeApplication = HRESULT(WINAPI*)(PCWSTR name, BOOL allUsers);

}  // namespace

void SecureZero(void* data, size_t size) { SecureZeroMemory(data, size); }

// Windows cannot refuse a debugger of the same user the process's memory; Windows Error
// Reporting, which would keep a crashed process's memory and may send it away, leaves
// this program out.
bool KeepOutOfDumps() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return false;
  std::wstring name(path, length);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name = name.substr(slash + 1);
  const HMODULE wer = LoadLibraryW(L"wer.dll");
  if (wer == nullptr) return false;
  const auto exclude = reinterpret_cast<ExcludeApplication>(
      reinterpret_cast<void (*)()>(GetProcAddress(wer, "WerAddExcludedApplication")));
  return exclude != nullptr && SUCCEEDED(exclude(name.c_str(), FALSE));
}

}  // namespace krdx::service
