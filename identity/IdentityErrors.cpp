// The name table of the identity read's error codes, indexed by code.
#include "identity/IdentityErrors.h"

namespace krdx {
namespace {

// The position of a name is its code, so the entries must stay in the order of the IdentityError
// enum: index 24, for example, has to be TIEC_CONNECT_SERVER. The size kIdentityErrorCount makes
// the compiler reject a surplus entry, but a forgotten one would shift the names after it and
// leave a null pointer at the end without any error.
constexpr const char* kNames[kIdentityErrorCount] = {
    "TIEC_NO_ERROR",
    "TIEC_IPADDRESS",
    "TIEC_REQUESTB",
    "TIEC_SELECTB",
    "TIEC_GET_NO",
    "TIEC_GET_NO_RESULT",
    "TIEC_GET_NO_OTHER",
    "TIEC_GET_RANDOM",
    "TIEC_GET_RANDOM_RESULT",
    "TIEC_SELECT_FIRST_FILE",
    "TIEC_SELECT_FIRST_FILE_RESULT",
    "TIEC_READ_FIRST_FILE",
    "TIEC_READ_FIRST_FILE_RESULT",
    "TIEC_RECEIVE_INTERNAL_AUTHENTICATE",
    "TIEC_EXEC_INTERNAL_AUTHENTICATE",
    "TIEC_SEND_INTERNAL_AUTHENTICATE",
    "TIEC_EXEC_GET_RANDOM",
    "TIEC_SEND_RANDOM",
    "TIEC_RECEIVE_EXTERNAL_AUTHENTICATE",
    "TIEC_EXEC_EXTERNAL_AUTHENTICATE",
    "TIEC_READ_SEND_SECOND_FILE",
    "TIEC_READ_SEND_THIRD_FILE",
    "TIEC_READ_SEND_FOURTH_FILE",
    "TIEC_RECEIVE_LAST_DATA",
    "TIEC_CONNECT_SERVER",
    "TIEC_SAMV_BUSY",
    "TIEC_READ_SEND_FIFTH_FILE",
    "TIEC_DATA_EMPTY",
    "TIEC_MCU_RESET_ERROR",
    "TIEC_SAMV_RESET_ERROR",
    "TIEC_SAMV_MANAGER_MESSAGE",
    "TIEC_GET_SAMV_IP_PORT",
    "TIEC_GET_SAMV_LAST_ERROR",
    "TIEC_CONNECT_WL_DECODER_SERVER",
    "TIEC_CONNECT_DISPATCH_SERVER",
    "TIEC_SEND_COS_FALSE",
    "TIEC_ZERO_DATA",
    "TIEC_COS_RESULT_ERROR",
    "TIEC_SEND_NETWORK_ERROR",
    "TIEC_RESET_PSAM",
    "TIEC_QUERY_PSAM_STATUS",
    "TIEC_GET_PSAM_MFKEY",
    "TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA",
    "TIEC_SEND_SAMV_DECODE_INFO",
    "TIEC_SET_APP_CONFIG",
    "TIEC_GET_APP_CONFIG",
    "TIEC_CLEAR_APP_CONFIG",
    "TIEC_CHANGE_APP_CONFIG_PASSWORD",
    "TIEC_POWER_ON_OFF",
    "TIEC_GET_ANDROID_PHONE_STATE",
    "TIEC_GET_ANDROID_PHONE_IMEI",
    "TIEC_GET_ANDROID_CONTEXT_NULL",
    "TIEC_LED_ON_OFF",
    "TIEC_DOMAIN_NAME_ERROR",
};

}  // namespace

const char* readIdentityErrorName(int32_t code) {
  // Taken as unsigned, so negative codes fall outside the table too.
  const uint32_t index = static_cast<uint32_t>(code);
  // Code 53 gives the last name and 54 gives null; -1 turns into 4294967295 and gives null as
  // well, so one comparison covers both ends. The pointer is to a string literal, valid for the
  // whole run and not to be freed.
  return index < static_cast<uint32_t>(kIdentityErrorCount) ? kNames[index] : nullptr;
}

}  // namespace krdx
