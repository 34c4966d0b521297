#include "ServerProbe.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ProbeConnection.h"

namespace krdx::cli {
namespace {

// The server link's numbers: a request is length(4) key(8) type(1) reserved(3)
// cardNumber(8); an answer length(4) key(8) type(1) reserved(3) payload. Bytes from 12 on
// are masked with the key.
constexpr uint8_t kStatusQuestion = 70;
constexpr uint8_t kBusyAnswer = 50;
constexpr size_t kRequestSize = 24;
constexpr uint32_t kAnswerHeaderSize = 16;
constexpr uint32_t kLargestAnswerBody = 8192;
constexpr size_t kMaskStart = 12;
constexpr size_t kKeyOffset = 4;

void Mask(uint8_t* message, size_t length) {
  const uint8_t* key = message + kKeyOffset;
  for (size_t i = 0; kMaskStart + i < length; ++i) {
    message[kMaskStart + i] ^= static_cast<uint8_t>(key[i % 8] ^ (i & 0xFF));
  }
}

ServerProbe Malformed(const std::string& detail) {
  return {ServerProbeResult::kMalformed, detail};
}

}  // namespace

ServerProbe ProbeServer(const std::string& address, int port, int timeoutSeconds) {
  const int timeoutMs = timeoutSeconds * 1000;
  ProbeConnection connection;
  if (!connection.Connect(address, port, timeoutMs)) return {};

  // An empty card number: the status question does not look at it.
  uint8_t request[kRequestSize] = {kRequestSize, 0, 0, 0, 'k', 'r', 'd', 'x', 'd', 'o', 'c', '!',
                                   kStatusQuestion};
  Mask(request, kRequestSize);
  if (!connection.SendAll(request, kRequestSize, timeoutMs)) {
    return {ServerProbeResult::kSilent, ""};
  }
  uint8_t head[4];
  const int got = connection.ReceiveAll(head, sizeof head, timeoutMs);
  if (got < 0) return {ServerProbeResult::kSilent, ""};
  if (got == 0) return Malformed("it closed the connection without an answer");
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | head[i];  // little-endian
  if (length <= kAnswerHeaderSize || length - 4 > kLargestAnswerBody) {
    return Malformed("its answer's length word reads " + std::to_string(length) + ", not 17 to " +
                     std::to_string(kLargestAnswerBody + 4));
  }
  std::vector<uint8_t> answer(length);
  std::copy(head, head + 4, answer.begin());
  if (connection.ReceiveAll(answer.data() + 4, length - 4, timeoutMs) != 1) {
    return Malformed("its answer ended before the " + std::to_string(length) +
                     " bytes its length word announced");
  }
  Mask(answer.data(), answer.size());
  if (answer[kMaskStart] == kBusyAnswer) return {ServerProbeResult::kBusy, ""};
  return {answer[kAnswerHeaderSize] == 0 ? ServerProbeResult::kLocked : ServerProbeResult::kReady,
          ""};
}

std::string ServerProbeLine(const std::string& server, const ServerProbe& probe, int timeoutSeconds) {
  const std::string what = "server: security-module server " + server;
  switch (probe.result) {
    case ServerProbeResult::kNoConnection: return what + " does not answer";
    case ServerProbeResult::kSilent:
      return what + " accepts connections but does not answer the status question within " +
             std::to_string(timeoutSeconds) + " s";
    case ServerProbeResult::kMalformed:
      return what + " accepts connections but is no security-module server: " + probe.detail;
    case ServerProbeResult::kBusy: return what + " answers, but its security module is busy";
    case ServerProbeResult::kLocked:
      return what + " answers the status question (its module is locked; a read unlocks it)";
    case ServerProbeResult::kReady: return what + " answers the status question";
  }
  return what;
}

std::string ServerProbeFix(ServerProbeResult result) {
  switch (result) {
    case ServerProbeResult::kNoConnection:
      return "check the address and port, that the server runs, and that no firewall is in between";
    case ServerProbeResult::kSilent:
    case ServerProbeResult::kMalformed:
      return "another program listens on that port: check the server's address and port";
    case ServerProbeResult::kBusy: return "wait a moment, or ask the server's keeper";
    default: return "";
  }
}

}  // namespace krdx::cli
