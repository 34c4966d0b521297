// The identity read's error codes (TIEC_ names) and their name table.
//
// An identity read leaves one of these in the reader object's idErrorCode; the host reads
// it with KRDXGetTwoIdErrorCode and turns any code into its name with KRDXGetTwoIdErrorInfo.
// Several codes are never produced by this library and exist only in the table.
#pragma once

#include <cstdint>

namespace krdx {

enum IdentityError : int32_t {
  TIEC_NO_ERROR = 0,
  TIEC_IPADDRESS = 1,
  TIEC_REQUESTB = 2,
  TIEC_SELECTB = 3,
  TIEC_GET_NO = 4,
  TIEC_GET_NO_RESULT = 5,
  TIEC_GET_NO_OTHER = 6,
  TIEC_GET_RANDOM = 7,
  TIEC_GET_RANDOM_RESULT = 8,
  TIEC_SELECT_FIRST_FILE = 9,
  TIEC_SELECT_FIRST_FILE_RESULT = 10,
  TIEC_READ_FIRST_FILE = 11,
  TIEC_READ_FIRST_FILE_RESULT = 12,
  TIEC_RECEIVE_INTERNAL_AUTHENTICATE = 13,
  TIEC_EXEC_INTERNAL_AUTHENTICATE = 14,
  TIEC_SEND_INTERNAL_AUTHENTICATE = 15,
  TIEC_EXEC_GET_RANDOM = 16,
  TIEC_SEND_RANDOM = 17,
  TIEC_RECEIVE_EXTERNAL_AUTHENTICATE = 18,
  TIEC_EXEC_EXTERNAL_AUTHENTICATE = 19,
  TIEC_READ_SEND_SECOND_FILE = 20,
  TIEC_READ_SEND_THIRD_FILE = 21,
  TIEC_READ_SEND_FOURTH_FILE = 22,
  TIEC_RECEIVE_LAST_DATA = 23,
  TIEC_CONNECT_SERVER = 24,
  TIEC_SAMV_BUSY = 25,
  TIEC_READ_SEND_FIFTH_FILE = 26,
  TIEC_DATA_EMPTY = 27,
  TIEC_MCU_RESET_ERROR = 28,
  TIEC_SAMV_RESET_ERROR = 29,
  TIEC_SAMV_MANAGER_MESSAGE = 30,
  TIEC_GET_SAMV_IP_PORT = 31,
  TIEC_GET_SAMV_LAST_ERROR = 32,
  TIEC_CONNECT_WL_DECODER_SERVER = 33,
  TIEC_CONNECT_DISPATCH_SERVER = 34,
  TIEC_SEND_COS_FALSE = 35,
  TIEC_ZERO_DATA = 36,
  TIEC_COS_RESULT_ERROR = 37,
  TIEC_SEND_NETWORK_ERROR = 38,
  TIEC_RESET_PSAM = 39,
  TIEC_QUERY_PSAM_STATUS = 40,
  TIEC_GET_PSAM_MFKEY = 41,
  TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA = 42,
  TIEC_SEND_SAMV_DECODE_INFO = 43,
  TIEC_SET_APP_CONFIG = 44,
  TIEC_GET_APP_CONFIG = 45,
  TIEC_CLEAR_APP_CONFIG = 46,
  TIEC_CHANGE_APP_CONFIG_PASSWORD = 47,
  TIEC_POWER_ON_OFF = 48,
  TIEC_GET_ANDROID_PHONE_STATE = 49,
  TIEC_GET_ANDROID_PHONE_IMEI = 50,
  TIEC_GET_ANDROID_CONTEXT_NULL = 51,
  TIEC_LED_ON_OFF = 52,
  TIEC_DOMAIN_NAME_ERROR = 53,
};

constexpr int32_t kIdentityErrorCount = 54;

// Room a caller must give KRDXGetTwoIdErrorInfo; the longest name and its NUL need 35.
constexpr uint32_t kIdentityErrorNameBufferSize = 64;

// The TIEC_ name of code, or null outside 0..53.
const char* readIdentityErrorName(int32_t code);

}  // namespace krdx
