#include "service/RequestHead.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace krdx::service {
namespace {

constexpr const char* kSingleHeaders[] = {"host", "origin", "authorization", "content-length"};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Visible characters, blanks and bytes of UTF-8 or other 8-bit text; no control bytes.
bool IsFieldValue(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

bool HasHeader(const RequestHead& head, std::string_view name) {
  return std::any_of(head.headers.begin(), head.headers.end(),
                     [&](const auto& h) { return SameName(h.first, name); });
}

RequestHead Refuse(RequestHead head, int status, std::string reason) {
  head.state = RequestHead::State::kRefused;
  head.status = status;
  head.reason = std::move(reason);
  return head;
}

// One line from `at`, without its CR LF or LF; false when its end has not come yet.
bool NextLine(std::string_view bytes, size_t& at, std::string_view& line) {
  const size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = bytes.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  at = end + 1;
  return true;
}

bool ReadRequestLine(std::string_view line, RequestHead& head) {
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  head.method = std::string(line.substr(0, first));
  head.target = std::string(line.substr(first + 1, last - first - 1));
  head.version = std::string(line.substr(last + 1));
  const bool targetFits = !head.target.empty() &&
                          std::none_of(head.target.begin(), head.target.end(), [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte <= 0x20 || byte == 0x7F;
                          });
  return IsToken(head.method) && targetFits && (head.version == "HTTP/1.1" || head.version == "HTTP/1.0");
}

// The stated length: false when it is not plain decimal digits ("0x2", "+2", "11, 2").
bool ReadLength(std::string_view value, size_t& length, bool& tooLarge) {
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  length = 0;
  tooLarge = false;
  for (const char c : value) {
    length = length * 10 + static_cast<size_t>(c - '0');
    if (length > kMaxBodyBytes) {
      tooLarge = true;
      return true;
    }
  }
  return true;
}

// A header line; "" when it is good, else the reason to refuse it.
std::string ReadHeaderLine(std::string_view line, RequestHead& head) {
  if (line.front() == ' ' || line.front() == '\t') return "A header line may not be folded onto the next.";
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "A header line has no colon.";
  const std::string_view name = line.substr(0, colon);
  if (!IsToken(name)) return "A header name has a blank or another character names may not have.";
  const std::string_view value = Trimmed(line.substr(colon + 1));
  if (!IsFieldValue(value)) return "A header value has a control character.";
  for (const char* single : kSingleHeaders) {
    if (SameName(name, single) && HasHeader(head, single)) {
      return "The request has two " + std::string(name) + " headers.";
    }
  }
  head.headers.emplace_back(std::string(name), std::string(value));
  return "";
}

}  // namespace

RequestHead ReadRequestHead(std::string_view bytes) {
  RequestHead head;
  while (head.start < bytes.size() && (bytes[head.start] == '\r' || bytes[head.start] == '\n')) {
    ++head.start;
  }
  if (head.start > kMaxRequestLine) return Refuse(head, 400, "The request starts with too many empty lines.");
  size_t at = head.start;
  std::string_view line;
  if (!NextLine(bytes, at, line)) {
    if (bytes.size() - head.start > kMaxRequestLine) {
      return Refuse(head, 414, "The request's address is longer than 8192 bytes.");
    }
    return head;
  }
  if (line.size() > kMaxRequestLine) return Refuse(head, 414, "The request's address is longer than 8192 bytes.");
  if (!ReadRequestLine(line, head)) return Refuse(head, 400, "The request line could not be understood.");
  for (;;) {
    if (!NextLine(bytes, at, line)) {
      if (bytes.size() - head.start > kMaxHeadBytes) {
        return Refuse(head, 400, "The request's headers are longer than 16 KiB.");
      }
      head.headers.clear();
      return head;  // incomplete: read again when more has come
    }
    if (at - head.start > kMaxHeadBytes) return Refuse(head, 400, "The request's headers are longer than 16 KiB.");
    if (line.empty()) break;
    const std::string reason = ReadHeaderLine(line, head);
    if (!reason.empty()) return Refuse(head, 400, reason);
  }
  head.headSize = at - head.start;
  // A chunked body has no stated length; one that httplib would inflate none either.
  if (HasHeader(head, "transfer-encoding") || HasHeader(head, "content-encoding")) {
    return Refuse(head, 400, "Send the body with a Content-Length, neither chunked nor compressed.");
  }
  if (HasHeader(head, "content-length")) {
    bool tooLarge = false;
    if (!ReadLength(HeaderValue(head, "content-length"), head.bodySize, tooLarge)) {
      return Refuse(head, 400, "Content-Length must be plain decimal digits.");
    }
    if (tooLarge) return Refuse(head, 413, "The request body is larger than 64 KiB.");
  }
  head.expectsContinue = SameName(HeaderValue(head, "expect"), "100-continue");
  head.state = RequestHead::State::kComplete;
  return head;
}

std::string RelayedHead(const RequestHead& head) {
  std::string text = head.method + " " + head.target + " " + head.version + "\r\n";
  for (const auto& [name, value] : head.headers) {
    if (SameName(name, "content-type") || SameName(name, "accept-encoding") ||
        SameName(name, "content-length") || SameName(name, "expect")) {
      continue;
    }
    text += name + ": " + value + "\r\n";
  }
  return text + "Content-Length: " + std::to_string(head.bodySize) + "\r\n\r\n";
}

std::string HeaderValue(const RequestHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers) {
    if (SameName(key, name)) return value;
  }
  return "";
}

}  // namespace krdx::service
