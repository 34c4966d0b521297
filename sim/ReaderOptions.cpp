#include "sim/ReaderOptions.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "sim/CardFactory.h"
#include "sim/FieldControl.h"

namespace krdx::sim {
namespace {

std::string Hex(const Bytes& bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
  }
  return out.str();
}

void LogCommands(ReaderSim& sim) {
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

}  // namespace

bool ParseHexBytes(const std::string& text, Bytes& out) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != ' ' && c != ':' && c != '-') {
      return false;
    }
  }
  if (digits.size() % 2 != 0 || digits.size() / 2 > kMaxAnswerData) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

void AddReaderOptions(CLI::App& app, ReaderOptions& options) {
  std::string kinds = "none";
  for (const CardKind& kind : CardKinds()) kinds += ", " + kind.name;
  app.add_option("--port", options.port, "TCP port to listen on (0: any free port)")
      ->capture_default_str();
  app.add_option("--bind", options.bind, "IPv4 address to listen on")->capture_default_str();
  app.add_flag("--pty", options.pty, "serve on a new pseudo-terminal instead of TCP; prints its path");
  app.add_option("--card", options.cards, "card on the field, repeat for several: " + kinds)
      ->capture_default_str()
      ->check([](const std::string& name) {
        return name == "none" || IsCardKind(name) ? std::string() : "unknown card kind " + name;
      });
  app.add_flag("--verbose,-v", options.verbose, "log every command on standard error");
  app.add_option("--device-type", options.deviceType, "device type answered to command 31")
      ->capture_default_str();
  app.add_option("--device-serial", options.deviceSerial, "device serial answered to command 31")
      ->capture_default_str();
  app.add_option("--mcu-serial", options.mcuSerial, "MCU serial bytes in hexadecimal");
  app.add_option("--control-port", options.controlPort,
                 "also listen on this TCP port (0: any free port) for field commands, one "
                 "line each: 'place KIND...', 'remove', 'field'; prints 'control HOST:PORT'")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--register-follow-up", options.registerFollowUp,
               "register 0x37 answers 0xB1, as an unknown device type's set-up expects");
}

bool ConfigureReader(const ReaderOptions& options, ReaderSim& sim, std::ostream& log) {
  try {
    sim.SetDeviceType(static_cast<uint32_t>(std::stoul(options.deviceType, nullptr, 0)));
    sim.SetDeviceSerial(static_cast<uint32_t>(std::stoul(options.deviceSerial, nullptr, 0)));
  } catch (const std::exception&) {
    log << "krdx-sim: --device-type and --device-serial take numbers\n";
    return false;
  }
  if (!options.mcuSerial.empty()) {
    Bytes serial;
    if (!ParseHexBytes(options.mcuSerial, serial)) {
      log << "krdx-sim: --mcu-serial takes up to " << kMaxAnswerData << " bytes in hexadecimal\n";
      return false;
    }
    sim.SetMcuSerial(serial);
  }
  if (options.registerFollowUp) sim.EnableRegisterFollowUp();
  std::string unknown;
  if (!FieldControl(sim, {}).Place(options.cards, &unknown)) {
    log << "krdx-sim: unknown card kind " << unknown << "\n";
    return false;
  }
  if (options.verbose) LogCommands(sim);
  return true;
}

}  // namespace krdx::sim
