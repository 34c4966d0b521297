// Which link the driver takes for the link options, decided by the same rules it uses,
// and the checks of the options that the driver would otherwise take in a surprising way.
#pragma once

#include <string>

#include "Reader.h"

namespace krdx::cli {

enum class LinkKind { kUsb, kTcp, kSerial };

// The driver's own test: four dot-separated decimal numbers, each 0 to 255.
bool IsDottedQuad(const std::string& text);

// Only digits and dots, but not a dotted quad: "127.0.0.300", "10.0.0".
bool LooksLikeMistypedAddress(const std::string& text);

LinkKind KindOf(const LinkOptions& options);

// The longest link time-outs taken: a read waits this long for each answer.
constexpr int32_t kMaxTcpLinkTimeoutSeconds = 60;
constexpr int32_t kMaxSerialLinkTimeoutMs = 60000;

// Turns what --port names into what the driver takes: HOST:PORT and host names become a
// dotted address (the port going to --vid); text the driver would misread is refused.
// Empty on success, otherwise what is wrong, in one line.
std::string ResolveLinkPort(LinkOptions& options);

// Empty when the options make sense for their link; otherwise what is wrong, in one line.
std::string CheckLinkOptions(const LinkOptions& options);

// HOST:PORT with a dotted IPv4 address or a host name that resolves to one, and a port from
// 1 to 65535; `address` is then the dotted address. False, with what is wrong in `problem`.
bool ResolveServer(const std::string& server, std::string& address, int& port,
                   std::string* problem = nullptr);

// The usage message for a --server that ResolveServer refused.
std::string ServerUsage(const std::string& server, const std::string& problem);

}  // namespace krdx::cli
