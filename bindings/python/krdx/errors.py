"""Errors of the driver as Python exceptions, and the identity error names (TIEC_)."""

# The library's name table, indexed by code; KRDXGetTwoIdErrorInfo gives the same names.
TIEC_NAMES = (
    "TIEC_NO_ERROR",  # 0
    "TIEC_IPADDRESS",  # 1
    "TIEC_REQUESTB",  # 2
    "TIEC_SELECTB",  # 3
    "TIEC_GET_NO",  # 4
    "TIEC_GET_NO_RESULT",  # 5
    "TIEC_GET_NO_OTHER",  # 6
    "TIEC_GET_RANDOM",  # 7
    "TIEC_GET_RANDOM_RESULT",  # 8
    "TIEC_SELECT_FIRST_FILE",  # 9
    "TIEC_SELECT_FIRST_FILE_RESULT",  # 10
    "TIEC_READ_FIRST_FILE",  # 11
    "TIEC_READ_FIRST_FILE_RESULT",  # 12
    "TIEC_RECEIVE_INTERNAL_AUTHENTICATE",  # 13
    "TIEC_EXEC_INTERNAL_AUTHENTICATE",  # 14
    "TIEC_SEND_INTERNAL_AUTHENTICATE",  # 15
    "TIEC_EXEC_GET_RANDOM",  # 16
    "TIEC_SEND_RANDOM",  # 17
    "TIEC_RECEIVE_EXTERNAL_AUTHENTICATE",  # 18
    "TIEC_EXEC_EXTERNAL_AUTHENTICATE",  # 19
    "TIEC_READ_SEND_SECOND_FILE",  # 20
    "TIEC_READ_SEND_THIRD_FILE",  # 21
    "TIEC_READ_SEND_FOURTH_FILE",  # 22
    "TIEC_RECEIVE_LAST_DATA",  # 23
    "TIEC_CONNECT_SERVER",  # 24
    "TIEC_SAMV_BUSY",  # 25
    "TIEC_READ_SEND_FIFTH_FILE",  # 26
    "TIEC_DATA_EMPTY",  # 27
    "TIEC_MCU_RESET_ERROR",  # 28
    "TIEC_SAMV_RESET_ERROR",  # 29
    "TIEC_SAMV_MANAGER_MESSAGE",  # 30
    "TIEC_GET_SAMV_IP_PORT",  # 31
    "TIEC_GET_SAMV_LAST_ERROR",  # 32
    "TIEC_CONNECT_WL_DECODER_SERVER",  # 33
    "TIEC_CONNECT_DISPATCH_SERVER",  # 34
    "TIEC_SEND_COS_FALSE",  # 35
    "TIEC_ZERO_DATA",  # 36
    "TIEC_COS_RESULT_ERROR",  # 37
    "TIEC_SEND_NETWORK_ERROR",  # 38
    "TIEC_RESET_PSAM",  # 39
    "TIEC_QUERY_PSAM_STATUS",  # 40
    "TIEC_GET_PSAM_MFKEY",  # 41
    "TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA",  # 42
    "TIEC_SEND_SAMV_DECODE_INFO",  # 43
    "TIEC_SET_APP_CONFIG",  # 44
    "TIEC_GET_APP_CONFIG",  # 45
    "TIEC_CLEAR_APP_CONFIG",  # 46
    "TIEC_CHANGE_APP_CONFIG_PASSWORD",  # 47
    "TIEC_POWER_ON_OFF",  # 48
    "TIEC_GET_ANDROID_PHONE_STATE",  # 49
    "TIEC_GET_ANDROID_PHONE_IMEI",  # 50
    "TIEC_GET_ANDROID_CONTEXT_NULL",  # 51
    "TIEC_LED_ON_OFF",  # 52
    "TIEC_DOMAIN_NAME_ERROR",  # 53
)

# Error codes the library itself gives for reader exchanges; any other value is the
# reader's own error byte.
READER_ERROR_TEXT = {
    0: "no error",
    1: "command not sent (link refused it, or the watchdog expired)",
    3: "no answer from the reader (read failed or timed out)",
    4: "empty answer from the reader",
    5: "answer checksum wrong",
}

for _code, _name in enumerate(TIEC_NAMES):
    globals()[_name] = _code


def id_error_name(code):
    """The TIEC_ name of an identity error code, or None outside 0..53."""
    return TIEC_NAMES[code] if 0 <= code < len(TIEC_NAMES) else None


class KrdxError(Exception):
    """A failed export. code is the handle's error code after the call."""

    def __init__(self, function, code, message):
        super().__init__("%s failed: %s" % (function, message))
        self.function = function
        self.code = code


class ReaderError(KrdxError):
    """A card or reader command failed; code is KRDXGetErrorCode's value."""

    def __init__(self, function, code):
        text = READER_ERROR_TEXT.get(code, "reader error 0x%02X" % (code & 0xFF))
        super().__init__(function, code, "error code %d (%s)" % (code, text))


class IdentityError(KrdxError):
    """An identity operation failed; code is the TIEC_ code, name its name."""

    def __init__(self, function, code, name, reader_code=None):
        super().__init__(function, code, "%s (%d)" % (name, code))
        self.name = name
        self.reader_code = reader_code


class OpenError(OSError):
    """KRDXOpenDevice returned -1: the link could not be opened."""
