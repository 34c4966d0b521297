#include "PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace krdx::cli {
namespace {

bool ReadFirstLine(int fd, std::string& line) {
  char buffer[kMostTokenFileRead];
  size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0) return false;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  line.assign(buffer, filled);
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  return true;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool ReadPrivateFirstLine(const std::string& path, std::string& line, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat facts {};
  const bool read = fd >= 0 && fstat(fd, &facts) == 0 && ReadFirstLine(fd, line);
  if (fd >= 0) close(fd);
  if (!read) {
    error = "cannot read a token from the first line of " + path;
    return false;
  }
  if ((facts.st_mode & 077) != 0) {
    error = "the token file " + path + " may be used by others (mode " + ModeText(facts.st_mode) +
            "): make it private with chmod 600 " + path;
    return false;
  }
  return true;
}

}  // namespace krdx::cli
