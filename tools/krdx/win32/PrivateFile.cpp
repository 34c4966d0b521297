#include "PrivateFile.h"

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <fstream>

namespace krdx::cli {
namespace {

// Whether the access list lets a group of all users read the file. No list at all lets
// everyone do everything.
bool OthersMayRead(const ACL* list) {
  if (list == nullptr) return true;
  const WELL_KNOWN_SID_TYPE others[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
  const ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(list), i, &entry)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (allowed->Header.AceFlags & INHERIT_ONLY_ACE) != 0 || (allowed->Mask & reading) == 0) {
      continue;
    }
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    for (WELL_KNOWN_SID_TYPE kind : others) {
      if (IsWellKnownSid(sid, kind)) return true;
    }
  }
  return false;
}

// 1: private; 0: others may read it; -1: its access list cannot be read.
int PrivateToOwner(const std::filesystem::path& file) {
  ACL* list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return -1;
  }
  const bool others = OthersMayRead(list);
  LocalFree(descriptor);
  return others ? 0 : 1;
}

}  // namespace

bool ReadPrivateFirstLine(const std::string& path, std::string& line, std::string& error) {
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::ifstream stream(file, std::ios::binary);
  char buffer[kMostTokenFileRead];
  stream.read(buffer, sizeof buffer);
  const int privacy = stream.bad() || !stream.is_open() ? -1 : PrivateToOwner(file);
  if (privacy < 0) {
    error = "cannot read a token from the first line of " + path;
    return false;
  }
  if (privacy == 0) {
    error = "the token file " + path + " may be read by all users of this computer: make it "
            "private with icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:R\" "
            "SYSTEM:R Administrators:F";
    return false;
  }
  line.assign(buffer, static_cast<size_t>(stream.gcount()));
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  return true;
}

}  // namespace krdx::cli
