// Roles that krdx-sim can play besides the reader, added from their own source files
// (the security-module server, for one). The program creates every registered
// extension, lets it add its options, and after parsing calls Configure, then Start, with
// the reader;
// an extension whose options were not given just returns true. On SIGINT/SIGTERM the
// program calls Stop on each, in reverse order, before it stops the reader.
//
//   static const bool registered = krdx::sim::RegisterProgramExtension(
//       [] { return std::make_unique<ServerRole>(); });
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "sim/ReaderSim.h"

namespace CLI {
class App;
}

namespace krdx::sim {

class ProgramExtension {
 public:
  virtual ~ProgramExtension() = default;
  virtual void AddOptions(CLI::App& app) = 0;
  // After parsing, before any link is served: checks the role's options and applies what
  // they set on the reader. False (the reason written to `log`) stops the program.
  virtual bool Configure(ReaderSim& sim, std::ostream& log) = 0;
  // `out` is the program's standard output (addresses and paths that scripts read),
  // `log` its diagnostic stream. False stops the program with exit status 1.
  virtual bool Start(ReaderSim& sim, std::ostream& out, std::ostream& log) = 0;
  virtual void Stop() = 0;
};

using ProgramExtensionMaker = std::function<std::unique_ptr<ProgramExtension>()>;

bool RegisterProgramExtension(ProgramExtensionMaker make);
std::vector<ProgramExtensionMaker> ProgramExtensions();

}  // namespace krdx::sim
