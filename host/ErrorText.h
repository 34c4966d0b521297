// Names and plain-language sentences for the driver's two kinds of error code: the reader
// error code (KRDXGetErrorCode) and the identity error code (KRDXGetTwoIdErrorCode, TIEC_).
#pragma once

#include <vector>

#include "host/Language.h"

namespace krdx::host {

// A short symbolic name such as "READER_NO_CARD"; an unknown code gets "READER_ERROR".
const char* ReaderErrorName(int code);
// What the code means and, where there is something to do, what to do. Never null.
const char* ReaderErrorSentence(int code, Language language = Language::kEnglish);

// The reader error codes that have names of their own, in ascending order.
std::vector<int> KnownReaderErrorCodes();
constexpr int kHighestIdentityErrorCode = 53;

// The TIEC_ name of an identity error code; outside 0 to 53 "TIEC_UNKNOWN".
const char* IdentityErrorName(int code);
// What failed and, where there is something to do, what to do. Never null.
const char* IdentityErrorSentence(int code, Language language = Language::kEnglish);
// False for the codes of steps this library never takes (they keep their names so that a
// number seen in another program can be looked up), and outside 0 to 53.
bool IdentityErrorIsReported(int code);

}  // namespace krdx::host
