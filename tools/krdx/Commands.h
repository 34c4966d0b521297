// The krdx subcommands; each returns the process exit code.
#pragma once

#include <string>
#include <vector>

#include "Reader.h"

namespace krdx::cli {

int RunInfo(const LinkOptions& link);
int RunBeep(const LinkOptions& link, int count);
int RunCardType(const LinkOptions& link, const std::string& letter);
// type: "a", "b", or empty for Type A and, when no Type A card answers, Type B.
int RunScan(const LinkOptions& link, const std::string& type);
int RunApdu(const LinkOptions& link, const std::vector<std::string>& apdus);
int RunIdNumber(const LinkOptions& link);

struct IdReadOptions {
  std::string server;  // ADDR:PORT
  int timeoutSeconds = 5;
  std::string outDir = ".";
  bool json = false;
  bool progress = true;  // only drawn when standard error is a terminal
};
int RunIdRead(const LinkOptions& link, const IdReadOptions& options);

// Lists every error code with its name and meaning; json: one object {"reader", "identity"}.
int RunErrors(bool json);

// Parses hexadecimal text with optional blanks or colons; false on any other character.
bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace krdx::cli
