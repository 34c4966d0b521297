// krdx-sim: the simulated card reader as a program, on TCP or on a pseudo-terminal.
//
// Standard output carries one line per served link, for scripts: "HOST:PORT" for TCP,
// the slave's path for --pty. Diagnostics and --verbose logs go to standard error.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "sim/FieldControl.h"
#include "sim/ProgramExtension.h"
#include "sim/ReaderOptions.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"

namespace {

// Runs one simulated reader with its cards on TCP or a pseudo-terminal until SIGINT or SIGTERM
// arrives. Program extensions join in three steps: they add options before parsing, start once the
// reader is being served, and stop in reverse order before the reader's servers do. Malformed
// device numbers or MCU serials end the program with status 2; a pipe, server or extension that
// cannot start ends it with 1. The pipe declared here links the signal handler to the waiting main
// thread.
int g_stopPipe[2] = {-1, -1};

// Only writes a byte, because write() may be called in a signal handler while joining threads or
// closing servers may not. The read in main then returns and the shutdown runs in normal context.
void OnSignal(int) {
  const char byte = 1;
  (void)!write(g_stopPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krdx::sim;

  CLI::App app{"Simulated KRDX card reader"};
  ReaderOptions options;
  AddReaderOptions(app, options);
  std::vector<std::unique_ptr<ProgramExtension>> extensions;
  for (const ProgramExtensionMaker& make : ProgramExtensions()) {
    extensions.push_back(make());
    extensions.back()->AddOptions(app);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0; every usage error exits 2, as krdx's do.
    return app.exit(e) == 0 ? 0 : 2;
  }

  ReaderSim sim;
  if (!ConfigureReader(options, sim, std::cerr)) return 2;
  for (const std::unique_ptr<ProgramExtension>& extension : extensions) {
    if (!extension->Configure(sim, std::cerr)) return 1;
  }

  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  TcpServer tcp(sim);
  PtyServer ptyServer(sim);
  std::string error;
  if (options.pty) {
    if (!ptyServer.Start(&error)) {
      std::cerr << "krdx-sim: " << error << "\n";
      return 1;
    }
    std::cout << ptyServer.SlavePath() << std::endl;
  } else {
    if (!tcp.Start(options.bind, options.port, &error)) {
      std::cerr << "krdx-sim: " << error << "\n";
      return 1;
    }
    std::cout << options.bind << ":" << tcp.Port() << std::endl;
  }
  if (options.verbose) {
    for (const std::string& kind : options.cards) std::cerr << "krdx-sim: card on the field: " << kind << "\n";
  }

  size_t started = 0;
  for (; started < extensions.size(); ++started) {
    if (!extensions[started]->Start(sim, std::cout, std::cerr)) break;
  }
  bool running = started == extensions.size();
  FieldControl field(sim, options.cards);
  TcpServer control([&field](int fd, int wakeFd) { ServeControlLines(fd, wakeFd, field); });
  // Printed after every role's own line, so that scripts reading those keep working.
  if (running && options.controlPort >= 0) {
    running = control.Start(options.bind, static_cast<uint16_t>(options.controlPort), &error);
    if (running) {
      std::cout << "control " << options.bind << ":" << control.Port() << std::endl;
    } else {
      std::cerr << "krdx-sim: control port: " << error << "\n";
    }
  }
  int status = 0;
  if (running) {
    char byte;
    while (read(g_stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
  } else {
    status = 1;
  }
  control.Stop();
  while (started > 0) extensions[--started]->Stop();
  tcp.Stop();
  ptyServer.Stop();
  if (options.verbose) std::cerr << "krdx-sim: stopped" << std::endl;
  return status;
}
