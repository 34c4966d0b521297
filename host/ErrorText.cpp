#include "host/ErrorText.h"

#include <iterator>

namespace krdx::host {
namespace {

struct ReaderError {
  int code;
  const char* name;
  const char* english;
  const char* chinese;
};

// 1 to 5 come from the library's frame exchange; 16 and up are the reader's own error byte.
constexpr ReaderError kReaderErrors[] = {
    {-1, "READER_NO_HANDLE", "there is no open reader: open the reader first",
     "没有已打开的读卡器：请先打开读卡器"},
    {0, "READER_OK", "no error", "没有错误"},
    {1, "READER_NOT_SENT",
     "the command could not be sent: the link refused it or took too long; check the cable or "
     "the network and try again",
     "命令未能发出：链路拒绝了它或超时；请检查线缆或网络后重试"},
    {3, "READER_NO_ANSWER",
     "the reader did not answer in time: check that it is powered and that the link (port, "
     "address) is the right one",
     "读卡器没有及时应答：请检查读卡器是否通电，以及链路（端口、地址）是否正确"},
    {4, "READER_EMPTY_ANSWER",
     "the reader sent an empty answer: try again; if it persists, replug the reader",
     "读卡器返回了空的应答：请重试；如果仍然如此，请重新插拔读卡器"},
    {5, "READER_BAD_CHECKSUM",
     "the reader's answer was damaged on the way (checksum wrong): check the cable, or try "
     "another port",
     "读卡器的应答在传输中损坏（校验和错误）：请检查线缆，或换一个端口"},
    {0x10, "READER_NO_CARD", "no card on the reader: place the card flat on the reader",
     "读卡器上没有卡：请把卡平放在读卡器上"},
    {0x11, "READER_COMMAND_DAMAGED",
     "the reader received a damaged command (checksum wrong): check the cable and try again",
     "读卡器收到的命令已损坏（校验和错误）：请检查线缆后重试"},
    {0x12, "READER_UNKNOWN_COMMAND",
     "the reader does not know this command: its firmware may be of another model",
     "读卡器不识别这条命令：它的固件可能属于其他型号"},
    {0x13, "READER_BAD_PAYLOAD",
     "the reader refused the command's data (wrong length or content for that command)",
     "读卡器拒绝了命令的数据（长度或内容不符合该命令）"},
    {0x14, "READER_ANSWER_TOO_LONG",
     "the card's answer was too long for the reader to pass on",
     "卡的应答太长，读卡器无法转发"},
    {0x15, "READER_BAD_FRAME",
     "the reader received a frame cut short: check the cable and try again",
     "读卡器收到的数据帧不完整：请检查线缆后重试"},
};

constexpr const char* kUnknownReaderName = "READER_ERROR";
constexpr const char* kUnknownReaderSentence =
    "the reader reported an error of its own: try again, with the card held still";
constexpr const char* kUnknownReaderSentenceZh = "读卡器报告了它自己的错误：请把卡放稳后重试";

const ReaderError* FindReaderError(int code) {
  for (const ReaderError& e : kReaderErrors) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

struct IdentityError {
  const char* name;
  const char* english;
  const char* chinese;
};

// Codes of the identity numbering for steps this library does not take (an MCU or module
// reset, phone state, LEDs, stored settings): KRDXGetTwoIdErrorCode never gives them, and
// they keep their names so that a number seen elsewhere can be looked up.
constexpr const char* kNotReported = "a code this library never reports";
constexpr const char* kNotReportedZh = "本库从不报告此代码";
constexpr const char* kHoldStill =
    "the identity card stopped answering: keep it flat and still on the reader and read again";
constexpr const char* kHoldStillZh = "身份证中途停止了应答：请将其平放在读卡器上并保持不动，然后重新读取";

// Indexed by code, 0 to 53.
constexpr IdentityError kIdentityErrors[] = {
    {"TIEC_NO_ERROR", "no error", "没有错误"},
    {"TIEC_IPADDRESS",
     "the server address is not a dotted IPv4 address: give it as 192.0.2.7:PORT",
     "服务器地址不是点分格式的 IPv4 地址：请写成 192.0.2.7:端口 的形式"},
    {"TIEC_REQUESTB",
     "no identity card on the reader: place the card flat on the reader",
     "读卡器上没有身份证：请把身份证平放在读卡器上"},
    {"TIEC_SELECTB",
     "the identity card did not answer its selection: lift it and place it flat on the reader "
     "again",
     "身份证没有响应选卡：请拿起身份证，重新平放在读卡器上"},
    {"TIEC_GET_NO", kHoldStill, kHoldStillZh},
    {"TIEC_GET_NO_RESULT",
     "the card refused to give its number: it may not be an identity card",
     "卡拒绝给出卡号：它可能不是身份证"},
    {"TIEC_GET_NO_OTHER", "the card's number was longer than an identity card's: it may not "
                          "be an identity card",
     "卡号比身份证的卡号长：它可能不是身份证"},
    {"TIEC_GET_RANDOM", kHoldStill, kHoldStillZh},
    {"TIEC_GET_RANDOM_RESULT", "the card refused to give a challenge: it may not be an "
                               "identity card",
     "卡拒绝给出随机数：它可能不是身份证"},
    {"TIEC_SELECT_FIRST_FILE", kHoldStill, kHoldStillZh},
    {"TIEC_SELECT_FIRST_FILE_RESULT", "the card has no identity file: it may not be an "
                                      "identity card",
     "卡上没有身份信息文件：它可能不是身份证"},
    {"TIEC_READ_FIRST_FILE", kHoldStill, kHoldStillZh},
    {"TIEC_READ_FIRST_FILE_RESULT", "the card refused to give its first identity file",
     "卡拒绝给出第一个身份信息文件"},
    {"TIEC_RECEIVE_INTERNAL_AUTHENTICATE",
     "the security-module server did not answer the card's first data: check that the server "
     "runs and try again (a longer time-out may help)",
     "安全模块服务器没有回应卡的第一份数据：请检查服务器是否在运行，然后重试"
     "（加长超时时间可能有帮助）"},
    {"TIEC_EXEC_INTERNAL_AUTHENTICATE",
     "the card refused the server's authentication: keep the card still and read again",
     "卡拒绝了服务器的认证：请把卡放稳后重新读取"},
    {"TIEC_SEND_INTERNAL_AUTHENTICATE",
     "the card's answer could not be sent to the server: the connection broke; try again",
     "卡的应答无法发送给服务器：连接已断开；请重试"},
    {"TIEC_EXEC_GET_RANDOM", kHoldStill, kHoldStillZh},
    {"TIEC_SEND_RANDOM",
     "the card's challenge could not be sent to the server: the connection broke; try again",
     "卡的随机数无法发送给服务器：连接已断开；请重试"},
    {"TIEC_RECEIVE_EXTERNAL_AUTHENTICATE",
     "the security-module server did not answer the card's challenge: check the server and "
     "try again",
     "安全模块服务器没有回应卡的随机数：请检查服务器后重试"},
    {"TIEC_EXEC_EXTERNAL_AUTHENTICATE",
     "the card refused the server's authentication: the server's module may not accept this "
     "card; read again",
     "卡拒绝了服务器的认证：服务器的安全模块可能不接受这张卡；请重新读取"},
    {"TIEC_READ_SEND_SECOND_FILE",
     "reading the card's second file or passing it to the server failed: keep the card still "
     "and read again",
     "读取卡的第二个文件或将其转交服务器时失败：请把卡放稳后重新读取"},
    {"TIEC_READ_SEND_THIRD_FILE",
     "reading the card's third file or passing it to the server failed: keep the card still "
     "and read again",
     "读取卡的第三个文件或将其转交服务器时失败：请把卡放稳后重新读取"},
    {"TIEC_READ_SEND_FOURTH_FILE",
     "reading the card's fourth file or passing it to the server failed: keep the card still "
     "and read again",
     "读取卡的第四个文件或将其转交服务器时失败：请把卡放稳后重新读取"},
    {"TIEC_RECEIVE_LAST_DATA",
     "the security-module server did not send the card's text and photo: check the server "
     "and try again",
     "安全模块服务器没有发来卡的文字信息和照片：请检查服务器后重试"},
    {"TIEC_CONNECT_SERVER",
     "the security-module server did not accept the connection: check its address and port, "
     "that it runs, and that no firewall is in between",
     "安全模块服务器没有接受连接：请检查它的地址和端口、它是否在运行，"
     "以及中间是否有防火墙阻挡"},
    {"TIEC_SAMV_BUSY",
     "the security-module server is busy: wait a moment and read again",
     "安全模块服务器正忙：请稍等片刻再读取"},
    {"TIEC_READ_SEND_FIFTH_FILE", kNotReported, kNotReportedZh},
    {"TIEC_DATA_EMPTY",
     "the server answered with an empty text record: the card may be damaged or not valid",
     "服务器返回的文字信息为空：卡可能已损坏或无效"},
    {"TIEC_MCU_RESET_ERROR", kNotReported, kNotReportedZh},
    {"TIEC_SAMV_RESET_ERROR", kNotReported, kNotReportedZh},
    {"TIEC_SAMV_MANAGER_MESSAGE", kNotReported, kNotReportedZh},
    {"TIEC_GET_SAMV_IP_PORT", kNotReported, kNotReportedZh},
    {"TIEC_GET_SAMV_LAST_ERROR", kNotReported, kNotReportedZh},
    {"TIEC_CONNECT_WL_DECODER_SERVER", kNotReported, kNotReportedZh},
    {"TIEC_CONNECT_DISPATCH_SERVER", kNotReported, kNotReportedZh},
    {"TIEC_SEND_COS_FALSE", kNotReported, kNotReportedZh},
    {"TIEC_ZERO_DATA", kNotReported, kNotReportedZh},
    {"TIEC_COS_RESULT_ERROR", kNotReported, kNotReportedZh},
    {"TIEC_SEND_NETWORK_ERROR", kNotReported, kNotReportedZh},
    {"TIEC_RESET_PSAM", kNotReported, kNotReportedZh},
    {"TIEC_QUERY_PSAM_STATUS",
     "the security-module server did not report its module's state: check the server and "
     "try again",
     "安全模块服务器没有报告其安全模块的状态：请检查服务器后重试"},
    {"TIEC_GET_PSAM_MFKEY",
     "the security-module server's key reply was too short: the server may be of another "
     "kind or faulty",
     "安全模块服务器的密钥应答太短：该服务器可能属于其他类型，或出了故障"},
    {"TIEC_PROCESS_PSAM_VERIFY_LOCK_DATA",
     "unlocking the server's security module failed: ask the server's operator",
     "解锁服务器的安全模块失败：请联系服务器的管理员"},
    {"TIEC_SEND_SAMV_DECODE_INFO", kNotReported, kNotReportedZh},
    {"TIEC_SET_APP_CONFIG", kNotReported, kNotReportedZh},
    {"TIEC_GET_APP_CONFIG", kNotReported, kNotReportedZh},
    {"TIEC_CLEAR_APP_CONFIG", kNotReported, kNotReportedZh},
    {"TIEC_CHANGE_APP_CONFIG_PASSWORD", kNotReported, kNotReportedZh},
    {"TIEC_POWER_ON_OFF", kNotReported, kNotReportedZh},
    {"TIEC_GET_ANDROID_PHONE_STATE", kNotReported, kNotReportedZh},
    {"TIEC_GET_ANDROID_PHONE_IMEI", kNotReported, kNotReportedZh},
    {"TIEC_GET_ANDROID_CONTEXT_NULL", kNotReported, kNotReportedZh},
    {"TIEC_LED_ON_OFF", kNotReported, kNotReportedZh},
    {"TIEC_DOMAIN_NAME_ERROR", kNotReported, kNotReportedZh},
};
static_assert(std::size(kIdentityErrors) == kHighestIdentityErrorCode + 1,
              "one entry per identity error code");

const IdentityError* FindIdentityError(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kIdentityErrors))) return nullptr;
  return &kIdentityErrors[code];
}

const char* InLanguage(const char* english, const char* chinese, Language language) {
  return language == Language::kChinese ? chinese : english;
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

const char* ReaderErrorSentence(int code, Language language) {
  const ReaderError* e = FindReaderError(code);
  return e ? InLanguage(e->english, e->chinese, language)
           : InLanguage(kUnknownReaderSentence, kUnknownReaderSentenceZh, language);
}

const char* IdentityErrorName(int code) {
  const IdentityError* e = FindIdentityError(code);
  return e ? e->name : "TIEC_UNKNOWN";
}

const char* IdentityErrorSentence(int code, Language language) {
  const IdentityError* e = FindIdentityError(code);
  return e ? InLanguage(e->english, e->chinese, language)
           : InLanguage("an identity error code outside the library's table",
                        "不在本库代码表中的身份证错误代码", language);
}

bool IdentityErrorIsReported(int code) {
  const IdentityError* e = FindIdentityError(code);
  return e && e->english != kNotReported;
}

}  // namespace krdx::host
