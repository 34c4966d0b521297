// `krdx serve --service`: the web service run by the Windows service control manager
// (win32/); the POSIX build has no such option (posix/).
#pragma once

#include <CLI/CLI.hpp>

#include "ServeOptions.h"

namespace krdx::cli {

// Adds --service where the system has services of this kind.
void AddServiceOption(CLI::App& serve, ServeOptions& options);

// Runs the service for the service control manager until it is told to stop; settings
// found in the registry replace those of `options`. The exit code.
int RunAsService(const LinkOptions& link, const ServeOptions& options);

}  // namespace krdx::cli
