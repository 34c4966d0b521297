// Reads the known-answer files of tests/data: one case per line, '#' starts a comment.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace krdx::test {

// The whitespace-separated fields of every non-comment line of a file in tests/data.
inline std::vector<std::vector<std::string>> ReadVectorLines(const std::string& name) {
  std::ifstream in(std::string(KRDX_TEST_DATA_DIR) + "/" + name);
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    // A quoted field keeps its spaces (the MD5 messages).
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        ++i;
      } else if (line[i] == '"') {
        const std::size_t end = line.find('"', i + 1);
        fields.push_back(line.substr(i + 1, end - i - 1));
        i = end + 1;
      } else {
        const std::size_t end = line.find(' ', i);
        fields.push_back(line.substr(i, end == std::string::npos ? end : end - i));
        i = end == std::string::npos ? line.size() : end;
      }
    }
    lines.push_back(fields);
  }
  return lines;
}

}  // namespace krdx::test
