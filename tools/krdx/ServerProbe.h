// Whether a security-module server answers as one: the status question that every identity
// read starts with (message 70, which changes nothing on the server), and the form of the
// answer. Any TCP listener accepts a connection; only such a server answers this.
#pragma once

#include <string>

namespace krdx::cli {

enum class ServerProbeResult {
  kNoConnection,  // refused, or not accepted within the time-out
  kSilent,        // connected, but no whole answer within the time-out
  kMalformed,     // an answer, but not in the server link's form
  kBusy,          // the server says its security module is busy (type 50)
  kLocked,        // status 0: the read will first unlock the module
  kReady,         // any other status: the read goes straight to the card's files
};

struct ServerProbe {
  ServerProbeResult result = ServerProbeResult::kNoConnection;
  std::string detail;  // for kMalformed: what was wrong with the answer
};

// address: dotted IPv4. Each step (connect, send, the answer) waits at most timeoutSeconds.
ServerProbe ProbeServer(const std::string& address, int port, int timeoutSeconds);

// The doctor's line for `server` (as the user gave it) and, when it needs one, its advice.
std::string ServerProbeLine(const std::string& server, const ServerProbe& probe, int timeoutSeconds);
std::string ServerProbeFix(ServerProbeResult result);

}  // namespace krdx::cli
