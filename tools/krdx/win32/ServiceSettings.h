// The Windows service's settings, kept in the registry under
// HKLM\SOFTWARE\krdx\Service: string values named as the serve command's options
// (listen, server, timeout, allow-origin, token-file, poll-ms) and the reader link's (port,
// vid, pid, index, link-timeout). allow-origin holds its origins separated by blanks.
// A value that is missing or empty leaves the option as it was.
#pragma once

#include <string>

#include "ServeOptions.h"

namespace krdx::cli {

extern const wchar_t kServiceSettingsKey[];

// Reads the settings into `options` and `link`; false with `error` for a number that is none.
bool ReadServiceSettings(ServeOptions& options, LinkOptions& link, std::string& error);

}  // namespace krdx::cli
