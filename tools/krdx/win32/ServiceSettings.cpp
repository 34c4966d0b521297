#include "win32/ServiceSettings.h"

#include <windows.h>

#include <sstream>
#include <vector>

namespace krdx::cli {

const wchar_t kServiceSettingsKey[] = L"SOFTWARE\\krdx\\Service";

namespace {

std::string Utf8Of(const std::wstring& text) {
  if (text.empty()) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

// A REG_SZ value (or a REG_EXPAND_SZ one, which RRF_RT_REG_SZ takes expanded); empty when
// missing.
std::string ReadText(const wchar_t* name) {
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kServiceSettingsKey, name, flags, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS) {
    return "";
  }
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kServiceSettingsKey, name, flags, nullptr, text.data(),
                   &bytes) != ERROR_SUCCESS) {
    return "";
  }
  return Utf8Of(text.data());
}

// A whole decimal (or 0x hexadecimal) number into `value`, when the setting is there.
bool ReadNumber(const wchar_t* name, int32_t& value, std::string& error) {
  const std::string text = ReadText(name);
  if (text.empty()) return true;
  try {
    size_t used = 0;
    const long number = std::stol(text, &used, 0);
    if (used == text.size() && number >= INT32_MIN && number <= INT32_MAX) {
      value = static_cast<int32_t>(number);
      return true;
    }
  } catch (const std::exception&) {
  }
  error = "the setting " + Utf8Of(name) + " in HKLM\\" + Utf8Of(kServiceSettingsKey) +
          " is no number: '" + text + "'";
  return false;
}

void ReadTextInto(const wchar_t* name, std::string& value) {
  const std::string text = ReadText(name);
  if (!text.empty()) value = text;
}

}  // namespace

bool ReadServiceSettings(ServeOptions& options, LinkOptions& link, std::string& error) {
  ReadTextInto(L"listen", options.listen);
  ReadTextInto(L"server", options.server);
  ReadTextInto(L"token-file", options.tokenFile);
  ReadTextInto(L"port", link.port);
  std::istringstream origins(ReadText(L"allow-origin"));
  for (std::string origin; origins >> origin;) options.allowOrigins.push_back(origin);
  int32_t timeout = options.timeoutSeconds, pollMs = options.pollMs;
  int32_t clearAfter = options.clearAfterSeconds;
  const bool numbers = ReadNumber(L"timeout", timeout, error) &&
                       ReadNumber(L"poll-ms", pollMs, error) &&
                       ReadNumber(L"clear-after", clearAfter, error) &&
                       ReadNumber(L"vid", link.vendorOrTcpPort, error) &&
                       ReadNumber(L"pid", link.productId, error) &&
                       ReadNumber(L"index", link.index, error) &&
                       ReadNumber(L"link-timeout", link.linkTimeout, error);
  options.timeoutSeconds = timeout;
  options.pollMs = pollMs;
  options.clearAfterSeconds = clearAfter;
  if (numbers && (options.timeoutSeconds < 1 || options.timeoutSeconds > 3600)) {
    error = "the setting timeout must be 1 to 3600 seconds";
    return false;
  }
  if (numbers && options.pollMs != 0 && (options.pollMs < 100 || options.pollMs > 60000)) {
    error = "the setting poll-ms must be 0 (never) or 100 to 60000";
    return false;
  }
  if (numbers && (options.clearAfterSeconds < 1 || options.clearAfterSeconds > 3600)) {
    error = "the setting clear-after must be 1 to 3600 seconds";
    return false;
  }
  return numbers;
}

}  // namespace krdx::cli
