#include "service/ApiReply.h"

#include "host/CardJson.h"
#include "service/PersonalData.h"

namespace krdx::service {

ApiReply Success(nlohmann::json fields) {
  ApiReply reply;
  reply.body = std::move(fields);
  reply.body["ok"] = true;
  return reply;
}

ApiReply Failure(int status, int code, const std::string& name, const std::string& message,
                 const std::string& messageZh) {
  ApiReply reply;
  reply.status = status;
  reply.body = {{"ok", false}, {"error", host::ErrorJson(code, name, message, messageZh)}};
  return reply;
}

ApiReply Failure(int status, int code, const std::string& name, const std::string& message) {
  const ServiceError* error = host::FindServiceError(code);
  return Failure(status, code, name, message, error ? error->chinese : message);
}

ApiReply Failure(const ServiceError& error, const std::string& message) {
  return Failure(error, message, error.chinese);
}

ApiReply Failure(const ServiceError& error, const std::string& message,
                 const std::string& messageZh) {
  return Failure(error.httpStatus, error.code, error.name, message, messageZh);
}

std::string BodyText(const ApiReply& reply) { return JsonTextLeavingNoCopy(reply.body); }

}  // namespace krdx::service
