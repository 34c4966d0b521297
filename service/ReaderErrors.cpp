#include "service/ReaderErrors.h"

#include "host/ErrorText.h"

namespace krdx::service {

ApiReply ReaderFailure(int status, int32_t readerCode) {
  return Failure(status, readerCode, host::ReaderErrorName(readerCode),
                 host::ReaderErrorSentence(readerCode, host::Language::kEnglish),
                 host::ReaderErrorSentence(readerCode, host::Language::kChinese));
}

ApiReply IdentityFailure(int status, KRDX_HANDLE handle, int32_t code) {
  char name[64] = {};
  KRDXGetTwoIdErrorInfo(handle, code, name, sizeof name);
  const std::string text = name[0] != '\0' ? name : host::IdentityErrorName(code);
  return Failure(status, code, text, host::IdentityErrorSentence(code, host::Language::kEnglish),
                 host::IdentityErrorSentence(code, host::Language::kChinese));
}

}  // namespace krdx::service
