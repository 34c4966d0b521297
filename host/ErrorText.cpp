#include "host/ErrorText.h"

#include <iterator>

namespace krdx::host {
namespace {

struct ReaderError {
  int code;
  const char* name;
  const char* sentence;
};

// 1 to 5 come from the library's frame exchange; 16 and up are the reader's own error byte.
constexpr ReaderError kReaderErrors[] = {
    {-1, "READER_NO_HANDLE", "there is no open reader: open the reader first"},
    {0, "READER_OK", "no error"},
    {1, "READER_NOT_SENT",
     "the command could not be sent: the link refused it or took too long; check the cable or "
     "the network and try again"},
    {3, "READER_NO_ANSWER",
     "the reader did not answer in time: check that it is powered and that the link (port, "
     "address) is the right one"},
    {4, "READER_EMPTY_ANSWER",
     "the reader sent an empty answer: try again; if it persists, replug the reader"},
    {5, "READER_BAD_CHECKSUM",
     "the reader's answer was damaged on the way (checksum wrong): check the cable, or try "
     "another port"},
    {0x10, "READER_NO_CARD", "no card on the reader: place the card flat on the reader"},
    {0x11, "READER_COMMAND_DAMAGED",
     "the reader received a damaged command (checksum wrong): check the cable and try again"},
    {0x12, "READER_UNKNOWN_COMMAND",
     "the reader does not know this command: its firmware may be of another model"},
    {0x13, "READER_BAD_PAYLOAD",
     "the reader refused the command's data (wrong length or content for that command)"},
    {0x14, "READER_ANSWER_TOO_LONG",
     "the card's answer was too long for the reader to pass on"},
    {0x15, "READER_BAD_FRAME",
     "the reader received a frame cut short: check the cable and try again"},
};

constexpr const char* kUnknownReaderName = "READER_ERROR";
constexpr const char* kUnknownReaderSentence =
    "the reader reported an error of its own: try again, with the card held still";

const ReaderError* FindReaderError(int code) {
  for (const ReaderError& e : kReaderErrors) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

struct IdentityError {
  const char* name;
  const char* sentence;
};

constexpr const char* kNotReported = "a code this library never reports";
constexpr const char* kHoldStill =
    "the identity card stopped answering: keep it flat and still on the reader and read again";

// Indexed by code, 0 to 53.
constexpr IdentityError kIdentityErrors[] = {
    {"TIEC_NO_ERROR", "no error"},
    {"TIEC_IPADDRESS",
     "the server address is not a dotted IPv4 address: give it as 192.0.2.7:PORT"},
    {"TIEC_REQUESTB",
     "no identity card on the reader: place the card flat on the reader"},
    {"TIEC_SELECTB",
     "the identity card did not answer its selection: lift it and place it flat on the reader "
     "again"},
    {"TIEC_GET_NO", kHoldStill},
    {"TIEC_GET_NO_RESULT",
     "the card refused to give its number: it may not be an identity card"},
    {"TIEC_GET_NO_OTHER", "the card's number was longer than an identity card's: it may not "
                          "be an identity card"},
    {"TIEC_GET_RANDOM", kHoldStill},
    {"TIEC_GET_RANDOM_RESULT", "the card refused to give a challenge: it may not be an "
                               "identity card"},
    {"TIEC_SELECT_FIRST_FILE", kHoldStill},
    {"TIEC_SELECT_FIRST_FILE_RESULT", "the card has no identity file: it may not be an "
                                      "identity card"},
    {"TIEC_READ_FIRST_FILE", kHoldStill},
    {"TIEC_READ_FIRST_FILE_RESULT", "the card refused to give its first identity file"},
    {"TIEC_RECEIVE_INTERNAL_AUTHENTICATE",
     "the security-module server did not answer the card's first data: check that the server "
     "runs and try again (a longer time-out may help)"},
    {"TIEC_EXEC_INTERNAL_AUTHENTICATE",
     "the card refused the server's authentication: keep the card still and read again"},
    {"TIEC_SEND_INTERNAL_AUTHENTICATE",
     "the card's answer could not be sent to the server: the connection broke; try again"},
    {"TIEC_EXEC_GET_RANDOM", kHoldStill},
    {"TIEC_SEND_RANDOM",
     "the card's challenge could not be sent to the server: the connection broke; try again"},
    {"TIEC_RECEIVE_EXTERNAL_AUTHENTICATE",
     "the security-module server did not answer the card's challenge: check the server and "
     "try again"},
    {"TIEC_EXEC_EXTERNAL_AUTHENTICATE",
     "the card refused the server's authentication: the server's module may not accept this "
     "card; read again"},
    {"TIEC_READ_SEND_SECOND_FILE",
     "reading the card's second file or passing it to the server failed: keep the card still "
     "and read again"},
    {"TIEC_READ_SEND_THIRD_FILE",
     "reading the card's third file or passing it to the server failed: keep the card still "
     "and read again"},
    {"TIEC_READ_SEND_FOURTH_FILE",
     "reading the card's fourth file or passing it to the server failed: keep the card still "
     "and read again"},
    {"TIEC_RECEIVE_LAST_DATA",
     "the security-module server did not send the card's text and photo: check the server "
     "and try again"},
    {"TIEC_CONNECT_SERVER",
     "the security-module server did not accept the connection: check its address and port, "
     "that it runs, and that no firewall is in between"},
    {"TIEC_SAMV_BUSY",
     "the security-module server is busy: wait a moment and read again"},
    {"TIEC_READ_SEND_FIFTH_FILE", kNotReported},
    {"TIEC_DATA_EMPTY",
     "the server answered with an empty text record: the card may be damaged or not valid"},
    {"TIEC_MCU_RESET_ERROR", kNotReported},
    {"TIEC_SAMV_RESET_ERROR", kNotReported},
    {"TIEC_SAMV_MANAGER_MESSAGE", kNotReported},
    {"TIEC_GET_SAMV_IP_PORT", kNotReported},
    {"TIEC_GET_SAMV_LAST_ERROR", kNotReported},
    {"TIEC_CONNECT_WL_DECODER_SERVER", kNotReported},
    {"TIEC_CONNECT_DISPATCH_SERVER", kNotReported},
    {"TIEC_SEND_COS_FALSE", kNotReported},
    {"TIEC_ZERO_DATA", kNotReported},
    {"TIEC_COS_RESULT_ERROR", kNotReported},
    {"TIEC_SEND_NETWORK_ERROR", kNotReported},
    {"TIEC_RESET_PSAM", kNotReported},
    {"TIEC_QUERY_PSAM_STATUS",
     "the security-module server did not report its module's state: check the server and "
     "try again"},
    {"TIEC_GET_PSAM_MFKEY",
     "the security-module server's key reply was too short: the server may be of another "
     "kind or faulty"},
    {"TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA",
     "unlocking the server's security module failed: ask the server's operator"},
    {"TIEC_SEND_SAMV_DECODE_INFO", kNotReported},
    {"TIEC_SET_APP_CONFIG", kNotReported},
    {"TIEC_GET_APP_CONFIG", kNotReported},
    {"TIEC_CLEAR_APP_CONFIG", kNotReported},
    {"TIEC_CHANGE_APP_CONFIG_PASSWORD", kNotReported},
    {"TIEC_POWER_ON_OFF", kNotReported},
    {"TIEC_GET_ANDROID_PHONE_STATE", kNotReported},
    {"TIEC_GET_ANDROID_PHONE_IMEI", kNotReported},
    {"TIEC_GET_ANDROID_CONTEXT_NULL", kNotReported},
    {"TIEC_LED_ON_OFF", kNotReported},
    {"TIEC_DOMAIN_NAME_ERROR", kNotReported},
};
static_assert(std::size(kIdentityErrors) == kHighestIdentityErrorCode + 1,
              "one entry per identity error code");

const IdentityError* FindIdentityError(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kIdentityErrors))) return nullptr;
  return &kIdentityErrors[code];
}

}  // namespace

std::vector<int> KnownReaderErrorCodes() {
  std::vector<int> codes;
  for (const ReaderError& e : kReaderErrors) codes.push_back(e.code);
  return codes;
}

const char* ReaderErrorName(int code) {
  const ReaderError* e = FindReaderError(code);
  return e ? e->name : kUnknownReaderName;
}

const char* ReaderErrorSentence(int code) {
  const ReaderError* e = FindReaderError(code);
  return e ? e->sentence : kUnknownReaderSentence;
}

const char* IdentityErrorName(int code) {
  const IdentityError* e = FindIdentityError(code);
  return e ? e->name : "TIEC_UNKNOWN";
}

const char* IdentityErrorSentence(int code) {
  const IdentityError* e = FindIdentityError(code);
  return e ? e->sentence : "an identity error code outside the library's table";
}

}  // namespace krdx::host
