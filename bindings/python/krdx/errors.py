"""Errors of the driver as Python exceptions, and the identity error names (TIEC_)."""

# The library's name table, indexed by code (KRDXGetTwoIdErrorInfo gives the same names),
# with what each code means and, where there is something to do, what to do.
TIEC_ERRORS = (
    ("TIEC_NO_ERROR",  # 0
     "no error"),
    ("TIEC_IPADDRESS",  # 1
     "the server address is not a dotted IPv4 address: give it as 192.0.2.7:PORT"),
    ("TIEC_REQUESTB",  # 2
     "no identity card on the reader: place the card flat on the reader"),
    ("TIEC_SELECTB",  # 3
     "the identity card did not answer its selection: lift it and place it flat on the reader again"),
    ("TIEC_GET_NO",  # 4
     "the identity card stopped answering: keep it flat and still on the reader and read again"),
    ("TIEC_GET_NO_RESULT",  # 5
     "the card refused to give its number: it may not be an identity card"),
    ("TIEC_GET_NO_OTHER",  # 6
     "the card's number was longer than an identity card's: it may not be an identity card"),
    ("TIEC_GET_RANDOM",  # 7
     "the identity card stopped answering: keep it flat and still on the reader and read again"),
    ("TIEC_GET_RANDOM_RESULT",  # 8
     "the card refused to give a challenge: it may not be an identity card"),
    ("TIEC_SELECT_FIRST_FILE",  # 9
     "the identity card stopped answering: keep it flat and still on the reader and read again"),
    ("TIEC_SELECT_FIRST_FILE_RESULT",  # 10
     "the card has no identity file: it may not be an identity card"),
    ("TIEC_READ_FIRST_FILE",  # 11
     "the identity card stopped answering: keep it flat and still on the reader and read again"),
    ("TIEC_READ_FIRST_FILE_RESULT",  # 12
     "the card refused to give its first identity file"),
    ("TIEC_RECEIVE_INTERNAL_AUTHENTICATE",  # 13
     "the security-module server did not answer the card's first data: check that the server runs and try again (a longer time-out may help)"),
    ("TIEC_EXEC_INTERNAL_AUTHENTICATE",  # 14
     "the card refused the server's authentication: keep the card still and read again"),
    ("TIEC_SEND_INTERNAL_AUTHENTICATE",  # 15
     "the card's answer could not be sent to the server: the connection broke; try again"),
    ("TIEC_EXEC_GET_RANDOM",  # 16
     "the identity card stopped answering: keep it flat and still on the reader and read again"),
    ("TIEC_SEND_RANDOM",  # 17
     "the card's challenge could not be sent to the server: the connection broke; try again"),
    ("TIEC_RECEIVE_EXTERNAL_AUTHENTICATE",  # 18
     "the security-module server did not answer the card's challenge: check the server and try again"),
    ("TIEC_EXEC_EXTERNAL_AUTHENTICATE",  # 19
     "the card refused the server's authentication: the server's module may not accept this card; read again"),
    ("TIEC_READ_SEND_SECOND_FILE",  # 20
     "reading the card's second file or passing it to the server failed: keep the card still and read again"),
    ("TIEC_READ_SEND_THIRD_FILE",  # 21
     "reading the card's third file or passing it to the server failed: keep the card still and read again"),
    ("TIEC_READ_SEND_FOURTH_FILE",  # 22
     "reading the card's fourth file or passing it to the server failed: keep the card still and read again"),
    ("TIEC_RECEIVE_LAST_DATA",  # 23
     "the security-module server did not send the card's text and photo: check the server and try again"),
    ("TIEC_CONNECT_SERVER",  # 24
     "the security-module server did not accept the connection: check its address and port, that it runs, and that no firewall is in between"),
    ("TIEC_SAMV_BUSY",  # 25
     "the security-module server is busy: wait a moment and read again"),
    ("TIEC_READ_SEND_FIFTH_FILE",  # 26
     "a code this library never reports"),
    ("TIEC_DATA_EMPTY",  # 27
     "the server answered with an empty text record: the card may be damaged or not valid"),
    ("TIEC_MCU_RESET_ERROR",  # 28
     "a code this library never reports"),
    ("TIEC_SAMV_RESET_ERROR",  # 29
     "a code this library never reports"),
    ("TIEC_SAMV_MANAGER_MESSAGE",  # 30
     "a code this library never reports"),
    ("TIEC_GET_SAMV_IP_PORT",  # 31
     "a code this library never reports"),
    ("TIEC_GET_SAMV_LAST_ERROR",  # 32
     "a code this library never reports"),
    ("TIEC_CONNECT_WL_DECODER_SERVER",  # 33
     "a code this library never reports"),
    ("TIEC_CONNECT_DISPATCH_SERVER",  # 34
     "a code this library never reports"),
    ("TIEC_SEND_COS_FALSE",  # 35
     "a code this library never reports"),
    ("TIEC_ZERO_DATA",  # 36
     "a code this library never reports"),
    ("TIEC_COS_RESULT_ERROR",  # 37
     "a code this library never reports"),
    ("TIEC_SEND_NETWORK_ERROR",  # 38
     "a code this library never reports"),
    ("TIEC_RESET_PSAM",  # 39
     "a code this library never reports"),
    ("TIEC_QUERY_PSAM_STATUS",  # 40
     "the security-module server did not report its module's state: check the server and try again"),
    ("TIEC_GET_PSAM_MFKEY",  # 41
     "the security-module server's key reply was too short: the server may be of another kind or faulty"),
    ("TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA",  # 42
     "unlocking the server's security module failed: ask the server's operator"),
    ("TIEC_SEND_SAMV_DECODE_INFO",  # 43
     "a code this library never reports"),
    ("TIEC_SET_APP_CONFIG",  # 44
     "a code this library never reports"),
    ("TIEC_GET_APP_CONFIG",  # 45
     "a code this library never reports"),
    ("TIEC_CLEAR_APP_CONFIG",  # 46
     "a code this library never reports"),
    ("TIEC_CHANGE_APP_CONFIG_PASSWORD",  # 47
     "a code this library never reports"),
    ("TIEC_POWER_ON_OFF",  # 48
     "a code this library never reports"),
    ("TIEC_GET_ANDROID_PHONE_STATE",  # 49
     "a code this library never reports"),
    ("TIEC_GET_ANDROID_PHONE_IMEI",  # 50
     "a code this library never reports"),
    ("TIEC_GET_ANDROID_CONTEXT_NULL",  # 51
     "a code this library never reports"),
    ("TIEC_LED_ON_OFF",  # 52
     "a code this library never reports"),
    ("TIEC_DOMAIN_NAME_ERROR",  # 53
     "a code this library never reports"),
)
TIEC_NAMES = tuple(name for name, _ in TIEC_ERRORS)

# Reader error codes: -1 is the missing handle, 1 to 5 come from the library's frame
# exchange, 16 and up are the reader's own error byte. Name and meaning of each.
READER_ERRORS = {
    -1: ("READER_NO_HANDLE",
         "there is no open reader: open the reader first"),
    0: ("READER_OK",
         "no error"),
    1: ("READER_NOT_SENT",
         "the command could not be sent: the link refused it or took too long; check the cable or the network and try again"),
    3: ("READER_NO_ANSWER",
         "the reader did not answer in time: check that it is powered and that the link (port, address) is the right one"),
    4: ("READER_EMPTY_ANSWER",
         "the reader sent an empty answer: try again; if it persists, replug the reader"),
    5: ("READER_BAD_CHECKSUM",
         "the reader's answer was damaged on the way (checksum wrong): check the cable, or try another port"),
    16: ("READER_NO_CARD",
         "no card on the reader: place the card flat on the reader"),
    17: ("READER_COMMAND_DAMAGED",
         "the reader received a damaged command (checksum wrong): check the cable and try again"),
    18: ("READER_UNKNOWN_COMMAND",
         "the reader does not know this command: its firmware may be of another model"),
    19: ("READER_BAD_PAYLOAD",
         "the reader refused the command's data (wrong length or content for that command)"),
    20: ("READER_ANSWER_TOO_LONG",
         "the card's answer was too long for the reader to pass on"),
    21: ("READER_BAD_FRAME",
         "the reader received a frame cut short: check the cable and try again"),
}
UNKNOWN_READER_ERROR = ("READER_ERROR",
                        "the reader reported an error of its own: try again, with the card held still")
UNKNOWN_IDENTITY_ERROR = ("TIEC_UNKNOWN", "an identity error code outside the library's table")
# Kept for callers of earlier versions: the meaning of each reader code.
READER_ERROR_TEXT = {code: sentence for code, (_, sentence) in READER_ERRORS.items()}


for _code, _name in enumerate(TIEC_NAMES):
    globals()[_name] = _code


def id_error_name(code):
    """The TIEC_ name of an identity error code, or None outside 0..53."""
    return TIEC_NAMES[code] if 0 <= code < len(TIEC_NAMES) else None


def reader_error_text(code):
    """(name, sentence) of a reader error code; unknown codes get a generic pair."""
    return READER_ERRORS.get(code, UNKNOWN_READER_ERROR)


def identity_error_text(code):
    """(name, sentence) of an identity error code; outside 0..53 a generic pair."""
    return TIEC_ERRORS[code] if 0 <= code < len(TIEC_ERRORS) else UNKNOWN_IDENTITY_ERROR


class KrdxError(Exception):
    """A failed export. code is the handle's error code after the call, name its symbolic
    name and sentence what it means and, where there is something to do, what to do."""

    def __init__(self, function, code, message, name=None, sentence=None):
        super().__init__("%s failed: %s" % (function, message))
        self.function = function
        self.code = code
        self.name = name
        self.sentence = sentence


class ReaderError(KrdxError):
    """A card or reader command failed; code is KRDXGetErrorCode's value."""

    def __init__(self, function, code):
        name, sentence = reader_error_text(code)
        super().__init__(function, code, "%s (%s, error code %d)" % (sentence, name, code),
                         name, sentence)


class IdentityError(KrdxError):
    """An identity operation failed; code is the TIEC_ code, name its name, reader_code
    the reader error code after the call."""

    def __init__(self, function, code, name, reader_code=None):
        sentence = identity_error_text(code)[1]
        message = "%s (%s, identity error %d)" % (sentence, name, code)
        if reader_code is not None:
            reader_name, reader_sentence = reader_error_text(reader_code)
            message += "; reader: %s (%s, error code %d)" % (reader_sentence, reader_name,
                                                              reader_code)
        super().__init__(function, code, message, name, sentence)
        self.reader_code = reader_code


class NoCpuCardError(ReaderError):
    """send_cos_command without an active CPU card: reset_cpu_card has not succeeded on
    this reader (or the reader was closed since)."""

    def __init__(self, function):
        KrdxError.__init__(self, function, 0, "no CPU card is active on this reader: activate "
                           "one with reset_cpu_card() first", "NO_CPU_CARD",
                           "no CPU card is active: activate one with reset_cpu_card() first")


class OpenError(OSError):
    """KRDXOpenDevice returned -1: the link could not be opened."""
