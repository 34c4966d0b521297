// The service's own error codes, beside the library's reader and identity codes. Numbered
// from 1000 so that they never meet a reader code (one byte) or an identity code (0..53).
#pragma once

namespace krdx::service {

struct ServiceError {
  int code;
  const char* name;
  int httpStatus;
};

inline constexpr ServiceError kBadJson{1000, "SERVICE_BAD_JSON", 400};
inline constexpr ServiceError kBadArgument{1001, "SERVICE_BAD_ARGUMENT", 400};
inline constexpr ServiceError kUnauthorized{1002, "SERVICE_UNAUTHORIZED", 401};
inline constexpr ServiceError kOriginRefused{1003, "SERVICE_ORIGIN_REFUSED", 403};
inline constexpr ServiceError kHostRefused{1004, "SERVICE_HOST_REFUSED", 403};
inline constexpr ServiceError kNotFound{1005, "SERVICE_NOT_FOUND", 404};
inline constexpr ServiceError kMethodNotAllowed{1006, "SERVICE_METHOD_NOT_ALLOWED", 405};
inline constexpr ServiceError kBodyTooLarge{1007, "SERVICE_BODY_TOO_LARGE", 413};
inline constexpr ServiceError kReaderUnavailable{1008, "SERVICE_READER_UNAVAILABLE", 503};
inline constexpr ServiceError kBusy{1009, "SERVICE_BUSY", 503};
inline constexpr ServiceError kNoServer{1010, "SERVICE_NO_SERVER", 503};
inline constexpr ServiceError kDeadlinePassed{1011, "SERVICE_DEADLINE_PASSED", 504};
inline constexpr ServiceError kStopping{1012, "SERVICE_STOPPING", 503};
inline constexpr ServiceError kBadRequest{1013, "SERVICE_BAD_REQUEST", 400};
inline constexpr ServiceError kInternal{1014, "SERVICE_INTERNAL", 500};
inline constexpr ServiceError kUriTooLong{1015, "SERVICE_URI_TOO_LONG", 414};

}  // namespace krdx::service
