// The service's own error codes, beside the library's reader and identity codes. Numbered
// from 1000 so that they never meet a reader code (one byte) or an identity code (0..53).
// Each has a generic sentence in both languages, for answers whose call site gives none.
#pragma once

#include <vector>

#include "host/Language.h"

namespace krdx::host {

struct ServiceError {
  int code;
  const char* name;
  int httpStatus;
  const char* english;
  const char* chinese;
};

inline constexpr ServiceError kBadJson{1000, "SERVICE_BAD_JSON", 400,
    "The request body is not a JSON object.", "请求正文不是 JSON 对象。"};
inline constexpr ServiceError kBadArgument{1001, "SERVICE_BAD_ARGUMENT", 400,
    "An argument of the request is missing, of the wrong type or out of range.",
    "请求的参数缺失、类型不对或超出范围。"};
inline constexpr ServiceError kUnauthorized{1002, "SERVICE_UNAUTHORIZED", 401,
    "A valid token is needed: Authorization: Bearer <token>.",
    "需要有效的令牌：Authorization: Bearer <令牌>。"};
inline constexpr ServiceError kOriginRefused{1003, "SERVICE_ORIGIN_REFUSED", 403,
    "This web page is not allowed to use the card reader; the operator can allow it with "
    "--allow-origin.",
    "此网页无权使用读卡器；管理员可以用 --allow-origin 允许它。"};
inline constexpr ServiceError kHostRefused{1004, "SERVICE_HOST_REFUSED", 403,
    "This service answers only requests addressed to itself.",
    "本服务只回应发给它自己地址的请求。"};
inline constexpr ServiceError kNotFound{1005, "SERVICE_NOT_FOUND", 404,
    "There is nothing at this address.", "此地址下没有内容。"};
inline constexpr ServiceError kMethodNotAllowed{1006, "SERVICE_METHOD_NOT_ALLOWED", 405,
    "This method is not served at this address; the Allow header names those that are.",
    "此地址不支持该请求方法；Allow 头列出了支持的方法。"};
inline constexpr ServiceError kBodyTooLarge{1007, "SERVICE_BODY_TOO_LARGE", 413,
    "The request body is larger than 64 KiB.", "请求正文超过 64 KiB。"};
inline constexpr ServiceError kReaderUnavailable{1008, "SERVICE_READER_UNAVAILABLE", 503,
    "The card reader cannot be opened: is it attached?", "无法打开读卡器：请检查它是否已连接。"};
inline constexpr ServiceError kBusy{1009, "SERVICE_BUSY", 503,
    "The service is busy; try again shortly.", "服务正忙：请稍后再试。"};
inline constexpr ServiceError kNoServer{1010, "SERVICE_NO_SERVER", 503,
    "No security-module server is set: start the service with --server ADDRESS:PORT.",
    "未设置安全模块服务器：请用 --server 地址:端口 启动服务。"};
inline constexpr ServiceError kDeadlinePassed{1011, "SERVICE_DEADLINE_PASSED", 504,
    "The request waited too long for the reader and was dropped.",
    "请求等待读卡器的时间过长，已被放弃。"};
inline constexpr ServiceError kStopping{1012, "SERVICE_STOPPING", 503,
    "The service is stopping.", "服务正在停止。"};
inline constexpr ServiceError kBadRequest{1013, "SERVICE_BAD_REQUEST", 400,
    "The request could not be understood.", "无法理解该请求。"};
inline constexpr ServiceError kInternal{1014, "SERVICE_INTERNAL", 500,
    "The service failed.", "服务内部出错。"};
inline constexpr ServiceError kUriTooLong{1015, "SERVICE_URI_TOO_LONG", 414,
    "The request's address is too long.", "请求的地址太长。"};

// Every service error, in ascending order of code.
std::vector<ServiceError> KnownServiceErrors();
// The service error of that code, or null.
const ServiceError* FindServiceError(int code);
// The generic sentence of the error in the language. Never null.
const char* ServiceErrorSentence(const ServiceError& error, Language language);

}  // namespace krdx::host
