// A request's line and headers, read and checked before anything else sees them.
//
// Only one reading of a request is let through, so that a proxy in front of the service
// and the service cannot see two different requests in the same bytes:
//   - Host, Origin, Authorization and Content-Length at most once each;
//   - header names of token characters only (no blank before the colon), no folded lines;
//   - Content-Length plain decimal digits; no Transfer-Encoding or Content-Encoding (a
//     body has a stated length, or is empty: RFC 9112 gives a request without either an
//     empty body).
// Anything else is refused (400, 413 for a stated body over the limit, 414 for a request
// line over its limit) and the connection is then closed. Pure functions of the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krdx::service {

constexpr size_t kMaxRequestLine = 8192;
constexpr size_t kMaxHeadBytes = 16 * 1024;  // line and headers together
constexpr size_t kMaxBodyBytes = 64 * 1024;

struct RequestHead {
  enum class State { kIncomplete, kComplete, kRefused };
  State state = State::kIncomplete;
  int status = 0;       // when refused: 400, 413 or 414
  std::string reason;   // when refused: an English sentence for the answer
  std::string method;   // from the request line, once it is read ("" before)
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  size_t start = 0;     // empty lines before the request line, skipped (RFC 9112 2.2)
  size_t headSize = 0;  // from the start to the end of the empty line after the headers
  size_t bodySize = 0;  // the stated Content-Length, 0 without one
  bool expectsContinue = false;  // Expect: 100-continue

  // Bytes from the start of the buffer to the end of the body.
  size_t RequestEnd() const { return start + headSize + bodySize; }
};

// Reads the head at the start of `bytes`. kComplete once the head is there (the body may
// still be coming: see RequestEnd).
RequestHead ReadRequestHead(std::string_view bytes);

// The head as handed on to the HTTP parser: the same line and headers with a stated
// Content-Length always, and without Content-Type (every body is taken as JSON),
// Accept-Encoding (answers go out as they are) or Expect (the body is there already).
std::string RelayedHead(const RequestHead& head);

// The header's value, "" when the head has none (names compared in any letter case).
std::string HeaderValue(const RequestHead& head, std::string_view name);

}  // namespace krdx::service
