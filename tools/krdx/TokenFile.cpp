#include "TokenFile.h"

#include <vector>

#include "PrivateFile.h"

namespace krdx::cli {
namespace {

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
  std::string line;
  if (!ReadPrivateFirstLine(path, line, error)) return false;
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
