#include "host/ServiceErrors.h"

namespace krdx::host {
namespace {

constexpr const ServiceError* kAll[] = {
    &kBadJson,  &kBadArgument,       &kUnauthorized, &kOriginRefused, &kHostRefused,
    &kNotFound, &kMethodNotAllowed,  &kBodyTooLarge, &kReaderUnavailable, &kBusy,
    &kNoServer, &kDeadlinePassed,    &kStopping,     &kBadRequest,    &kInternal,
    &kUriTooLong,
};

}  // namespace

std::vector<ServiceError> KnownServiceErrors() {
  std::vector<ServiceError> errors;
  for (const ServiceError* e : kAll) errors.push_back(*e);
  return errors;
}

const ServiceError* FindServiceError(int code) {
  for (const ServiceError* e : kAll) {
    if (e->code == code) return e;
  }
  return nullptr;
}

const char* ServiceErrorSentence(const ServiceError& error, Language language) {
  return language == Language::kChinese ? error.chinese : error.english;
}

}  // namespace krdx::host
