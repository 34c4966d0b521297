// The token file's first line, read only when the file is private to its owner: no mode
// bits for group or others on POSIX; no read access for Everyone, Users or Authenticated
// Users in its access list on Windows. The system side is in posix/ and win32/.
#pragma once

#include <string>

namespace krdx::cli {

constexpr size_t kMostTokenFileRead = 4096;  // a token is one short line

// The first line of `path` (without its line end), from at most kMostTokenFileRead bytes.
// False with the reason and its remedy in `error` when the file cannot be read or others
// may read it.
bool ReadPrivateFirstLine(const std::string& path, std::string& line, std::string& error);

}  // namespace krdx::cli
