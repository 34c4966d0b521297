// Just enough JSON writing for one flat object of strings and numbers.
#pragma once

#include <cstdio>
#include <string>

namespace krdx::cli {

// Iterates as unsigned char: with a signed char, UTF-8 bytes from 0x80 up would be negative and
// fall into the control-character branch.
inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);  // UTF-8 passes through
        }
    }
  }
  return out + "\"";
}

// Members appear in the order they are added, and a repeated key is written twice.
class JsonObject {
 public:
  JsonObject& Add(const std::string& key, const std::string& value) {
    return Raw(key, JsonString(value));
  }
  JsonObject& Add(const std::string& key, long long value) {
    return Raw(key, std::to_string(value));
  }
  // The value goes in unescaped, so it must already be valid JSON; both Add overloads prepare it
  // first.
  JsonObject& Raw(const std::string& key, const std::string& json) {
    body_ += (body_.empty() ? "" : ", ") + JsonString(key) + ": " + json;
    return *this;
  }
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

}  // namespace krdx::cli
