// Running a program as a child process and collecting what it prints.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krdx::test {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs program with args to completion (killed after timeoutSeconds).
ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  int timeoutSeconds = 30);

// Changes to this process's environment for a child: a name with a value is set, one
// without is removed.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The same with the environment changed.
ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const EnvironmentChanges& changes, int timeoutSeconds = 30);

// A program left running in the background; its standard output is read line by line.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The next line of standard output, or "" when none comes within timeoutSeconds.
  std::string ReadLine(int timeoutSeconds = 10);
  void Kill(int signal);
  // Waits for the process to end; its exit status, or -1.
  int Wait(int timeoutSeconds = 10);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace krdx::test
