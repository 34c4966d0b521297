// krdx-sim's command line, as a user types it: the input is the argument list (arguments
// separated by NUL bytes), parsed with every option of the program and applied to a
// simulated reader as the program does before it serves anything.
#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/ProgramExtension.h"
#include "sim/ReaderOptions.h"
#include "sim/ReaderSim.h"

namespace {

constexpr size_t kMaxArguments = 24;

std::vector<std::string> Arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments = {"krdx-sim"};
  std::string current;
  for (size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && arguments.size() < kMaxArguments) arguments.push_back(current);
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> arguments = Arguments(data, size);
  // A file named on the command line is the user's: the target reads none.
  for (const std::string& argument : arguments) {
    if (argument.rfind("--identity", 0) == 0) return 0;
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  CLI::App app{"Simulated KRDX card reader"};
  krdx::sim::ReaderOptions options;
  krdx::sim::AddReaderOptions(app, options);
  std::vector<std::unique_ptr<krdx::sim::ProgramExtension>> extensions;
  for (const krdx::sim::ProgramExtensionMaker& make : krdx::sim::ProgramExtensions()) {
    extensions.push_back(make());
    extensions.back()->AddOptions(app);
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError&) {
    return 0;  // the program prints the error (or the help) and exits
  }
  options.verbose = false;  // the command log would only flood the fuzzer's output
  krdx::sim::ReaderSim sim;
  std::ostringstream log;
  if (!krdx::sim::ConfigureReader(options, sim, log)) {
    if (log.str().empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  for (const auto& extension : extensions) {
    std::ostringstream extensionLog;
    if (!extension->Configure(sim, extensionLog) && extensionLog.str().empty()) __builtin_trap();
  }
  return 0;
}
