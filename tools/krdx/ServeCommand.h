// krdx serve: the local web service for browser-based host programs (service/).
#pragma once

#include <CLI/CLI.hpp>

#include "Reader.h"

namespace krdx::cli {

// Adds the subcommand; its callback sets `result` to the exit code.
void AddServeCommand(CLI::App& app, const LinkOptions& link, int& result);

}  // namespace krdx::cli
