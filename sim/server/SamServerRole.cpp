// krdx-sim's second role: the security-module server on a TCP port of its own, and the
// identity card's personal data from a file.
//
//   krdx-sim --card id --server-port 9000 [--identity FILE] [--server-locked]
//            [--module-key HEX32] [--issuer-key HEX32] [--server-fault WHERE:ACTION[:N]]...
// Prints "HOST:PORT" of the server on standard output after the reader's line.
// The server runs on POSIX sockets, like the reader simulator's own TCP server.
#if !defined(_WIN32)

#include <CLI/CLI.hpp>

#include <memory>

#include "sim/ProgramExtension.h"
#include "sim/identity/IdCard.h"
#include "sim/server/SamServer.h"

namespace krdx::sim {
namespace {

// Adds the security-module server and the identity card to the simulator program. kRegistered puts
// a ServerRole factory on the extension list, and the program then calls AddOptions, Start and
// Stop on the object, whose fields carry the parsed options from one to the next. Start checks the
// keys, places a card if the options call for one, and builds the server last, giving card and
// server the same issuer key. ParseKey and ParseFault turn option text into the values Start hands
// on.
bool ParseKey(const std::string& text, Key16& key) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const std::string pair = text.substr(2 * i, 2);
    // std::stoul alone would also take a sign or leading space, as in "+5", so both characters are
    // checked first.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return false;
    }
    key[i] = static_cast<uint8_t>(std::stoul(pair, nullptr, 16));
  }
  return true;
}

// WHERE: a message type (70, 71, ...) or final, final-main, final-card-data, final-repeat;
// ACTION: busy, drop, silent, empty, good-status, bad-status, resize (N bytes), zero-byte,
// empty-text (final data only).
bool ParseFault(const std::string& text, SamFault& fault) {
  // The text splits at its first colon and the action at the next: "71:resize:5" gives type 71,
  // action resize and length 5.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string where = text.substr(0, colon);
  std::string action = text.substr(colon + 1);
  const size_t second = action.find(':');
  if (second != std::string::npos) {
    // std::stoul throws on text without a leading number, and Start catches that. A number is
    // accepted after other actions too, but the server reads length only for resize.
    fault.length = static_cast<size_t>(std::stoul(action.substr(second + 1)));
    action = action.substr(0, second);
  }
  const std::pair<const char*, SamExchange> finals[] = {{"final", SamExchange::kAny},
                                                        {"final-main", SamExchange::kMain},
                                                        {"final-card-data", SamExchange::kCardData},
                                                        {"final-repeat", SamExchange::kRepeat}};
  bool known = false;
  for (const auto& f : finals) {
    if (where == f.first) {
      fault.onType = kFinalDataReply;
      fault.exchange = f.second;
      known = true;
    }
  }
  if (!known) {
    // Digits only, so a misspelt final name or a sign is refused here. A number too large for int
    // makes std::stoi throw, which Start also reports as a bad option.
    if (where.empty() || where.find_first_not_of("0123456789") != std::string::npos) return false;
    fault.onType = std::stoi(where);
  }
  const std::pair<const char*, SamAction> actions[] = {
      {"busy", SamAction::kBusy},           {"drop", SamAction::kDrop},
      {"silent", SamAction::kSilent},       {"empty", SamAction::kEmpty},
      {"good-status", SamAction::kGoodStatusFrame}, {"bad-status", SamAction::kBadStatusFrame},
      {"resize", SamAction::kResize},       {"zero-byte", SamAction::kZeroByte},
      {"empty-text", SamAction::kEmptyText}};
  for (const auto& a : actions) {
    if (action == a.first) {
      fault.action = a.second;
      return true;
    }
  }
  return false;
}

class ServerRole : public ProgramExtension {
 public:
  // The options are bound to the member fields by reference, so the object must stay alive through
  // the parse, and Start may read the fields only after it.
  void AddOptions(CLI::App& app) override {
    app.add_option("--server-port", port_,
                   "also serve the security-module server on this TCP port (0: any free port)");
    app.add_option("--server-bind", bind_, "IPv4 address of the security-module server")
        ->capture_default_str();
    app.add_option("--identity", identityFile_,
                   "put an identity card with this personal data on the field in place of the "
                   "--card cards (256-byte text record, 1024-byte WLT photo, optional "
                   "1024-byte fifth file)");
    app.add_option("--module-key", moduleKey_,
                   "the server's module key, 32 hex digits (default: the text KRDX-SIM-MODULE!)");
    app.add_option("--issuer-key", issuerKey_,
                   "issuer key of card and server, 32 hex digits (default: KRDX-SIM-ISSUER!)");
    app.add_flag("--server-locked", locked_, "the server's module starts locked");
    app.add_option("--server-fault", faults_,
                   "a fault of the server, WHERE:ACTION[:N]: WHERE a message type or final, "
                   "final-main, final-card-data, final-repeat; ACTION busy, drop, silent, "
                   "empty, good-status, bad-status, resize (to N bytes), zero-byte, empty-text");
  }

  bool Configure(ReaderSim& sim, std::ostream& log) override {
    settings_.locked = locked_;
    if (!moduleKey_.empty() && !ParseKey(moduleKey_, settings_.moduleKey)) {
      log << "krdx-sim: --module-key takes 32 hexadecimal digits\n";
      return false;
    }
    if (!issuerKey_.empty() && !ParseKey(issuerKey_, settings_.issuerKey)) {
      log << "krdx-sim: --issuer-key takes 32 hexadecimal digits\n";
      return false;
    }
    if (!identityFile_.empty() || !issuerKey_.empty()) {
      IdCardSettings card;
      card.issuerKey = settings_.issuerKey;
      std::string error;
      if (!identityFile_.empty() && !LoadIdentityFile(identityFile_, &card.identity, &error)) {
        log << "krdx-sim: " << error << "\n";
        return false;
      }
      sim.PlaceCard(std::make_shared<IdCard>(card));
    }
    for (const std::string& text : faults_) {
      SamFault fault;
      bool ok = false;
      try {
        ok = ParseFault(text, fault);
      } catch (const std::exception&) {
      }
      if (!ok) {
        log << "krdx-sim: --server-fault " << text << ": not WHERE:ACTION[:N]\n";
        return false;
      }
      parsedFaults_.push_back(fault);
    }
    return true;
  }

  bool Start(ReaderSim&, std::ostream& out, std::ostream& log) override {
    if (port_ < 0) return true;
    server_ = std::make_unique<SamServer>(settings_);
    for (const SamFault& fault : parsedFaults_) server_->AddFault(fault);
    std::string error;
    if (!server_->Start(bind_, static_cast<uint16_t>(port_), &error)) {
      log << "krdx-sim: security-module server: " << error << "\n";
      return false;
    }
    out << bind_ << ":" << server_->Port() << std::endl;
    return true;
  }

  void Stop() override {
    // server_ is null when Start succeeded without a server port.
    if (server_) server_->Stop();
  }

 private:
  int port_ = -1;
  std::string bind_ = "127.0.0.1";
  std::string identityFile_;
  std::string moduleKey_;
  std::string issuerKey_;
  bool locked_ = false;
  std::vector<std::string> faults_;
  SamServerSettings settings_;
  std::vector<SamFault> parsedFaults_;
  std::unique_ptr<SamServer> server_;
};

// The initializer runs the registration during static initialization, so the factory is listed
// when main walks ProgramExtensions().
const bool kRegistered =
    RegisterProgramExtension([] { return std::make_unique<ServerRole>(); });

}  // namespace
}  // namespace krdx::sim

#endif  // !_WIN32
