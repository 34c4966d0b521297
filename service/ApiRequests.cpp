#include "service/ApiRequests.h"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "service/TextCodecs.h"

namespace krdx::service {
namespace {

constexpr int kMaxBeeps = 10;

template <typename T>
Parsed<T> Refuse(const ServiceError& error, const std::string& message) {
  return {std::nullopt, Failure(error, message)};
}

template <typename T>
Parsed<T> Accept(T value) {
  return {std::move(value), {}};
}

// The body as a JSON object; an empty body is an empty object when `optional`.
bool ParseObject(const std::string& body, bool optional, nlohmann::json& object,
                 ApiReply& failure) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos && optional) {
    object = nlohmann::json::object();
    return true;
  }
  object = nlohmann::json::parse(body, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    failure = Failure(kBadJson, "The request body is not a JSON object.");
    return false;
  }
  return true;
}

// A key the request does not take: a misspelt option must not be silently ignored.
bool HasOnlyKeys(const nlohmann::json& object, std::initializer_list<const char*> keys,
                 ApiReply& failure) {
  for (const auto& item : object.items()) {
    if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; }) != keys.end()) {
      continue;
    }
    std::string taken;
    for (const char* k : keys) taken += (taken.empty() ? "\"" : ", \"") + std::string(k) + "\"";
    failure = Failure(kBadArgument, "Unknown key " + nlohmann::json(item.key()).dump() +
                                        "; this request takes " + taken + ".");
    return false;
  }
  return true;
}

}  // namespace

Parsed<PhotoFormat> ParseIdentityRequest(const std::string& body) {
  nlohmann::json request;
  ApiReply failure;
  if (!ParseObject(body, true, request, failure) || !HasOnlyKeys(request, {"photo"}, failure)) {
    return {std::nullopt, failure};
  }
  if (!request.contains("photo")) return Accept(PhotoFormat::kJpeg);
  const nlohmann::json& photo = request["photo"];
  if (photo == "jpeg") return Accept(PhotoFormat::kJpeg);
  if (photo == "wlt") return Accept(PhotoFormat::kWlt);
  if (photo == "none") return Accept(PhotoFormat::kNone);
  return Refuse<PhotoFormat>(kBadArgument, "\"photo\" must be \"jpeg\", \"wlt\" or \"none\".");
}

Parsed<std::vector<std::vector<uint8_t>>> ParseApduRequest(const std::string& body) {
  using Apdus = std::vector<std::vector<uint8_t>>;
  nlohmann::json request;
  ApiReply failure;
  if (!ParseObject(body, false, request, failure) || !HasOnlyKeys(request, {"apdus"}, failure)) {
    return {std::nullopt, failure};
  }
  const auto list = request.find("apdus");
  if (list == request.end() || !list->is_array() || list->empty() || list->size() > kMaxApdus) {
    return Refuse<Apdus>(kBadArgument, "\"apdus\" must be a list of 1 to " +
                                           std::to_string(kMaxApdus) + " hexadecimal APDUs.");
  }
  Apdus apdus;
  for (const nlohmann::json& item : *list) {
    std::vector<uint8_t> bytes;
    if (!item.is_string() || !ParseHexText(item.get<std::string>(), bytes) ||
        bytes.size() > kMaxApduBytes) {
      return Refuse<Apdus>(kBadArgument, "Each APDU must be 1 to " +
                                             std::to_string(kMaxApduBytes) +
                                             " bytes of hexadecimal text, like \"00A4040000\".");
    }
    apdus.push_back(std::move(bytes));
  }
  return Accept(std::move(apdus));
}

Parsed<int> ParseBeepRequest(const std::string& body) {
  nlohmann::json request;
  ApiReply failure;
  if (!ParseObject(body, true, request, failure) || !HasOnlyKeys(request, {"times"}, failure)) {
    return {std::nullopt, failure};
  }
  if (!request.contains("times")) return Accept(1);
  const nlohmann::json& times = request["times"];
  if (!times.is_number_integer() || times.get<int64_t>() < 1 || times.get<int64_t>() > kMaxBeeps) {
    return Refuse<int>(kBadArgument, "\"times\" must be a whole number from 1 to 10.");
  }
  return Accept(static_cast<int>(times.get<int64_t>()));
}

}  // namespace krdx::service
