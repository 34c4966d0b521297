// krdx-sim's second role: the security-module server on a TCP port of its own, and the
// identity card's personal data from a file.
//
//   krdx-sim --card id --server-port 9000 [--identity FILE] [--server-locked]
//            [--module-key HEX32] [--issuer-key HEX32]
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

bool ParseKey(const std::string& text, Key16& key) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const std::string pair = text.substr(2 * i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return false;
    }
    key[i] = static_cast<uint8_t>(std::stoul(pair, nullptr, 16));
  }
  return true;
}

class ServerRole : public ProgramExtension {
 public:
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
  }

  bool Start(ReaderSim& sim, std::ostream& out, std::ostream& log) override {
    SamServerSettings settings;
    settings.locked = locked_;
    if (!moduleKey_.empty() && !ParseKey(moduleKey_, settings.moduleKey)) {
      log << "krdx-sim: --module-key takes 32 hexadecimal digits\n";
      return false;
    }
    if (!issuerKey_.empty() && !ParseKey(issuerKey_, settings.issuerKey)) {
      log << "krdx-sim: --issuer-key takes 32 hexadecimal digits\n";
      return false;
    }
    if (!identityFile_.empty() || !issuerKey_.empty()) {
      IdCardSettings card;
      card.issuerKey = settings.issuerKey;
      std::string error;
      if (!identityFile_.empty() && !LoadIdentityFile(identityFile_, &card.identity, &error)) {
        log << "krdx-sim: " << error << "\n";
        return false;
      }
      sim.PlaceCard(std::make_shared<IdCard>(card));
    }
    if (port_ < 0) return true;
    server_ = std::make_unique<SamServer>(settings);
    std::string error;
    if (!server_->Start(bind_, static_cast<uint16_t>(port_), &error)) {
      log << "krdx-sim: security-module server: " << error << "\n";
      return false;
    }
    out << bind_ << ":" << server_->Port() << std::endl;
    return true;
  }

  void Stop() override {
    if (server_) server_->Stop();
  }

 private:
  int port_ = -1;
  std::string bind_ = "127.0.0.1";
  std::string identityFile_;
  std::string moduleKey_;
  std::string issuerKey_;
  bool locked_ = false;
  std::unique_ptr<SamServer> server_;
};

const bool kRegistered =
    RegisterProgramExtension([] { return std::make_unique<ServerRole>(); });

}  // namespace
}  // namespace krdx::sim

#endif  // !_WIN32
