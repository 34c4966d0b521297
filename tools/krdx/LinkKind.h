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

// Empty when the options make sense for their link; otherwise what is wrong, in one line.
std::string CheckLinkOptions(const LinkOptions& options);

// ADDRESS:PORT with a dotted IPv4 address and a port from 1 to 65535.
bool SplitServer(const std::string& server, std::string& address, int& port);

}  // namespace krdx::cli
