// One answer of the API: HTTP status, JSON body and extra headers, made on any thread.
//
// Every error body has the same shape:
//   {"ok": false, "error": {"code": N, "name": "...", "message": "...", "message_zh": "..."}}
// where code and name are the library's reader or TIEC_ code and name, or a SERVICE_ one;
// message is the English sentence and message_zh the Chinese one.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "service/ServiceErrors.h"

namespace krdx::service {

struct ApiReply {
  int status = 200;
  nlohmann::json body;
  std::map<std::string, std::string> headers;
};

// {"ok": true} with the fields of `fields` (an object) added.
ApiReply Success(nlohmann::json fields = nlohmann::json::object());
ApiReply Failure(int status, int code, const std::string& name, const std::string& message,
                 const std::string& messageZh);
// The Chinese message is the generic sentence of a service code; for any other code the
// English message stands in.
ApiReply Failure(int status, int code, const std::string& name, const std::string& message);
// A message written for the call site, in English; the Chinese one is the code's generic
// sentence unless the call site gives its own.
ApiReply Failure(const ServiceError& error, const std::string& message);
ApiReply Failure(const ServiceError& error, const std::string& message,
                 const std::string& messageZh);

// The body as UTF-8 text; invalid UTF-8 from a card becomes U+FFFD rather than an exception.
std::string BodyText(const ApiReply& reply);

}  // namespace krdx::service
