#include "TokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace krdx::cli {
namespace {

constexpr size_t kMostRead = 4096;  // a token is one short line

bool IsTrimmed(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The code point that starts at `at` and its length in bytes; a byte that starts no
// well-formed sequence counts as itself, one byte long (and is never trimmed).
char32_t CodePointAt(const std::string& text, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length == 1 || at + length > text.size()) {
    length = 1;
    return lead;
  }
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return c;
}

// Where each code point starts, and the end.
std::vector<size_t> CodePointStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t at = 0, length = 0; at < text.size(); at += length) {
    starts.push_back(at);
    CodePointAt(text, at, length);
  }
  starts.push_back(text.size());
  return starts;
}

bool IsVisibleAscii(const std::string& text) {
  for (char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool ReadFirstLine(int fd, std::string& line) {
  char buffer[kMostRead];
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

std::string TrimLikeThePage(const std::string& text) {
  const std::vector<size_t> starts = CodePointStarts(text);
  size_t first = 0, last = starts.size() - 1;  // code point indices: [first, last)
  size_t length = 0;
  while (first < last && IsTrimmed(CodePointAt(text, starts[first], length))) ++first;
  while (last > first && IsTrimmed(CodePointAt(text, starts[last - 1], length))) --last;
  return text.substr(starts[first], starts[last] - starts[first]);
}

bool LoadTokenFile(const std::string& path, std::string& token, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read a token from the first line of " + path;
    return false;
  }
  struct stat facts {};
  std::string line;
  const bool read = fstat(fd, &facts) == 0 && ReadFirstLine(fd, line);
  close(fd);
  if (!read) {
    error = "cannot read a token from the first line of " + path;
    return false;
  }
  if ((facts.st_mode & 077) != 0) {
    error = "the token file " + path + " may be used by others (mode " + ModeText(facts.st_mode) +
            "): make it private with chmod 600 " + path;
    return false;
  }
  token = TrimLikeThePage(line);
  if (token.empty()) {
    error = "the first line of " + path + " holds no token (it is empty or blank)";
    return false;
  }
  if (!IsVisibleAscii(token)) {
    error = "the token in " + path + " may hold only visible ASCII characters (letters, digits, "
            "punctuation, no blanks), which browsers can send";
    return false;
  }
  if (token.size() < kShortestToken) {
    error = "the token in " + path + " has " + std::to_string(token.size()) +
            " characters; give it at least " + std::to_string(kShortestToken) +
            ", for example: (umask 077; head -c 24 /dev/urandom | base64 > " + path + ")";
    return false;
  }
  return true;
}

}  // namespace krdx::cli
