// Opening the reader from the link options, and reporting failures in one line.
#pragma once

#include <cstdint>
#include <string>

#include "krdxReadCardDriver.h"

namespace krdx::cli {

struct LinkOptions {
  std::string port;       // "" USB, dotted address TCP, anything else a serial port
  int32_t vendorOrTcpPort = 0;
  int32_t productId = 0;
  int32_t index = 0;
  int32_t linkTimeout = 0;
  bool verbose = false;
  bool vendorGiven = false;  // --vid given: on TCP, 0 is then a mistake and not the default
  std::string portName;      // the host name --port gave, when it was resolved to `port`
};

// An open reader, closed when it goes out of scope.
class Reader {
 public:
  explicit Reader(const LinkOptions& options);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool IsOpen() const { return handle_ != KRDX_INVALID_HANDLE; }
  KRDX_HANDLE Handle() const { return handle_; }
  int32_t ErrorCode() const { return KRDXGetErrorCode(handle_); }
  int32_t IdentityErrorCode() const { return KRDXGetTwoIdErrorCode(handle_); }

  // Prints "krdx: <what> failed: <meaning> (<NAME>, error code N)" and returns the card
  // exit code.
  int CardFailure(const std::string& what) const;

 private:
  KRDX_HANDLE handle_;
};

// Describes the link for messages: "USB reader 051a:511b #0", "TCP reader 10.0.0.5:12345",
// "serial reader on /dev/ttyUSB0": the link the driver actually tries.
std::string DescribeLink(const LinkOptions& options);

// Why the link did not open, as far as krdx can tell, with what to do.
std::string NoReaderReason(const LinkOptions& options);

// Prints the no-reader message and returns its exit code.
int NoReader(const LinkOptions& options);

// "<meaning> (<NAME>, error code N)" for a reader error code, the meaning in the locale's
// language (MessageLanguage).
std::string DescribeReaderError(int32_t code);
// "<meaning> (<TIEC_NAME>, identity error N)" for an identity error code.
std::string DescribeIdentityError(int32_t code);
// "<identity error>; reader: <reader error>" for a failed read or card-number command. A
// card that answers the Type B request and select but not the first identity command
// (TIEC_GET_NO) is most likely another Type B card, which the generic sentences ("stopped
// answering", "no card on the reader") would hide.
std::string DescribeIdentityFailure(int32_t code, int32_t readerCode);

std::string Hex(const uint8_t* bytes, size_t count, const char* separator = "");

}  // namespace krdx::cli
