#include "service/ReaderErrors.h"

#include "service/ErrorWords.h"

namespace krdx::service {

ApiReply ReaderFailure(int status, int32_t readerCode) {
  return Failure(status, readerCode, ReaderErrorName(readerCode),
                 ReaderErrorSentence(readerCode));
}

ApiReply IdentityFailure(int status, KRDX_HANDLE handle, int32_t code) {
  char name[64] = {};
  KRDXGetTwoIdErrorInfo(handle, code, name, sizeof name);
  const std::string text = name[0] != '\0' ? name : IdentityErrorName(code);
  return Failure(status, code, text, IdentityErrorSentence(code));
}

}  // namespace krdx::service
