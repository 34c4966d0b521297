// krdx-sim: the simulated card reader as a program, on TCP or on a pseudo-terminal.
//
// Standard output carries one line per served link, for scripts: "HOST:PORT" for TCP,
// the slave's path for --pty. Diagnostics and --verbose logs go to standard error.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "reader/FrameConstants.h"
#include "sim/CardFactory.h"
#include "sim/FieldControl.h"
#include "sim/ProgramExtension.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"

namespace {

int g_stopPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!write(g_stopPipe[1], &byte, 1);
}

std::string Hex(const krdx::sim::Bytes& bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
  }
  return out.str();
}

bool ParseHexBytes(const std::string& text, krdx::sim::Bytes& out) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != ' ' && c != ':' && c != '-') {
      return false;
    }
  }
  if (digits.size() % 2 != 0 || digits.size() / 2 > krdx::sim::kMaxAnswerData) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krdx::sim;

  CLI::App app{"Simulated KRDX card reader"};
  uint16_t port = 12345;
  std::string bind = "127.0.0.1";
  bool pty = false;
  std::vector<std::string> cards = {"a"};
  bool verbose = false;
  std::string deviceType = "0x3001";
  std::string deviceSerial = "0x12345678";
  std::string mcuSerial;
  bool registerFollowUp = false;
  int controlPort = -1;  // no control port unless asked

  std::string kinds = "none";
  for (const CardKind& kind : CardKinds()) kinds += ", " + kind.name;
  app.add_option("--port", port, "TCP port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--bind", bind, "IPv4 address to listen on")->capture_default_str();
  app.add_flag("--pty", pty, "serve on a new pseudo-terminal instead of TCP; prints its path");
  app.add_option("--card", cards, "card on the field, repeat for several: " + kinds)
      ->capture_default_str()
      ->check([](const std::string& name) {
        return name == "none" || IsCardKind(name) ? std::string() : "unknown card kind " + name;
      });
  app.add_flag("--verbose,-v", verbose, "log every command on standard error");
  app.add_option("--device-type", deviceType, "device type answered to command 31")
      ->capture_default_str();
  app.add_option("--device-serial", deviceSerial, "device serial answered to command 31")
      ->capture_default_str();
  app.add_option("--mcu-serial", mcuSerial, "MCU serial bytes in hexadecimal");
  app.add_option("--control-port", controlPort,
                 "also listen on this TCP port (0: any free port) for field commands, one "
                 "line each: 'place KIND...', 'remove', 'field'; prints 'control HOST:PORT'")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--register-follow-up", registerFollowUp,
               "register 0x37 answers 0xB1, as an unknown device type's set-up expects");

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
  try {
    sim.SetDeviceType(static_cast<uint32_t>(std::stoul(deviceType, nullptr, 0)));
    sim.SetDeviceSerial(static_cast<uint32_t>(std::stoul(deviceSerial, nullptr, 0)));
  } catch (const std::exception&) {
    std::cerr << "krdx-sim: --device-type and --device-serial take numbers\n";
    return 2;
  }
  if (!mcuSerial.empty()) {
    Bytes serial;
    if (!ParseHexBytes(mcuSerial, serial)) {
      std::cerr << "krdx-sim: --mcu-serial takes up to " << kMaxAnswerData
                << " bytes in hexadecimal\n";
      return 2;
    }
    sim.SetMcuSerial(serial);
  }
  if (registerFollowUp) sim.EnableRegisterFollowUp();
  FieldControl field(sim, cards);
  field.Place(cards);
  if (verbose) {
    sim.SetObserver([](const CommandRecord& r) {
      std::cerr << "krdx-sim: seq " << int(r.sequence) << " cmd " << int(r.code) << " ["
                << Hex(r.payload) << "]" << (r.checksumOk ? "" : " bad checksum") << " -> ";
      if (r.answer.empty()) {
        std::cerr << "no answer" << std::endl;
      } else {
        std::cerr << "status " << int(r.answerStatus) << " [" << Hex(r.answerData) << "], "
                  << r.answer.size() << " bytes" << std::endl;
      }
    });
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
  if (pty) {
    if (!ptyServer.Start(&error)) {
      std::cerr << "krdx-sim: " << error << "\n";
      return 1;
    }
    std::cout << ptyServer.SlavePath() << std::endl;
  } else {
    if (!tcp.Start(bind, port, &error)) {
      std::cerr << "krdx-sim: " << error << "\n";
      return 1;
    }
    std::cout << bind << ":" << tcp.Port() << std::endl;
  }
  if (verbose) {
    for (const std::string& kind : cards) std::cerr << "krdx-sim: card on the field: " << kind << "\n";
  }

  size_t started = 0;
  for (; started < extensions.size(); ++started) {
    if (!extensions[started]->Start(sim, std::cout, std::cerr)) break;
  }
  bool running = started == extensions.size();
  TcpServer control([&field](int fd, int wakeFd) { ServeControlLines(fd, wakeFd, field); });
  // Printed after every role's own line, so that scripts reading those keep working.
  if (running && controlPort >= 0) {
    running = control.Start(bind, static_cast<uint16_t>(controlPort), &error);
    if (running) {
      std::cout << "control " << bind << ":" << control.Port() << std::endl;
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
  if (verbose) std::cerr << "krdx-sim: stopped" << std::endl;
  return status;
}
