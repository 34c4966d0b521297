// krdx serve: the local web service for browser-based host programs (service/).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

#include "Reader.h"

namespace krdx::cli {

// Adds the service's options to the serve subcommand; the command to run, which returns
// the exit code once SIGINT or SIGTERM has stopped the service.
std::function<int()> AddServeOptions(CLI::App& serve, const LinkOptions& link);

}  // namespace krdx::cli
