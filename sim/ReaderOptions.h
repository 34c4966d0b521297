// krdx-sim's own command line: the reader's options (the link to serve and the device's
// settings), apart from the program that serves them, so that what a user types is checked
// in one place.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/ReaderSim.h"

namespace CLI {
class App;
}

namespace krdx::sim {

struct ReaderOptions {
  uint16_t port = 12345;
  std::string bind = "127.0.0.1";
  bool pty = false;
  std::vector<std::string> cards = {"a"};
  bool verbose = false;
  std::string deviceType = "0x3001";
  std::string deviceSerial = "0x12345678";
  std::string mcuSerial;
  bool registerFollowUp = false;
  int controlPort = -1;  // no field control port unless asked
};

// Adds the reader's options to `app`, each bound to its member of `options`.
void AddReaderOptions(CLI::App& app, ReaderOptions& options);

// Applies the parsed options to the reader: settings and the cards on its field. False,
// with the reason written to `log`, when a value does not read.
bool ConfigureReader(const ReaderOptions& options, ReaderSim& sim, std::ostream& log);

// Up to kMaxAnswerData bytes in hexadecimal, separated by nothing, spaces, ':' or '-'.
bool ParseHexBytes(const std::string& text, Bytes& out);

}  // namespace krdx::sim
