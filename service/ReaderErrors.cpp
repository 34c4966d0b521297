#include "service/ReaderErrors.h"

#include "ErrorText.h"

namespace krdx::service {

ApiReply ReaderFailure(int status, int32_t readerCode) {
  return Failure(status, readerCode, cli::ReaderErrorName(readerCode),
                 cli::ReaderErrorSentence(readerCode));
}

ApiReply IdentityFailure(int status, KRDX_HANDLE handle, int32_t code) {
  char name[64] = {};
  KRDXGetTwoIdErrorInfo(handle, code, name, sizeof name);
  const std::string text = name[0] != '\0' ? name : cli::IdentityErrorName(code);
  return Failure(status, code, text, cli::IdentityErrorSentence(code));
}

}  // namespace krdx::service
