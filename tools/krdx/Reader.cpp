#include "Reader.h"

#include <cstdio>
#include <iostream>

#include "host/ErrorText.h"
#include "ExitCodes.h"
#include "LinkKind.h"
#include "MessageLanguage.h"
#include "SerialDiagnosis.h"

namespace krdx::cli {

using namespace krdx::host;
namespace {

constexpr int kDefaultTcpPort = 12345;
constexpr int kDefaultVendorId = 0x051A;
constexpr int kDefaultProductId = 0x511B;

std::string MistypedAddressHint(const std::string& port) {
  if (!LooksLikeMistypedAddress(port)) return "";
  return "; '" + port + "' looks like a mistyped IPv4 address (each of its four parts is 0 to "
         "255), which the driver takes for a serial device instead";
}

}  // namespace

Reader::Reader(const LinkOptions& o)
    : handle_(KRDXOpenDevice(o.port.c_str(), o.vendorOrTcpPort, o.productId, o.index,
                             o.linkTimeout, nullptr)) {}

Reader::~Reader() {
  // A failed open leaves KRDX_INVALID_HANDLE, which must not be closed.
  if (IsOpen()) KRDXCloseDevice(handle_);
}

int Reader::CardFailure(const std::string& what) const {
  std::cerr << "krdx: " << what << " failed: " << DescribeReaderError(ErrorCode()) << "\n";
  return kExitCard;
}

std::string DescribeLink(const LinkOptions& o) {
  char text[320];
  switch (KindOf(o)) {
    case LinkKind::kUsb:
      std::snprintf(text, sizeof text, "USB reader %04x:%04x #%d",
                    o.vendorOrTcpPort ? o.vendorOrTcpPort : kDefaultVendorId,
                    o.productId ? o.productId : kDefaultProductId, o.index);
      break;
    case LinkKind::kTcp:
      std::snprintf(text, sizeof text, "TCP reader %s:%d", o.port.c_str(),
                    o.vendorOrTcpPort ? o.vendorOrTcpPort : kDefaultTcpPort);
      break;
    case LinkKind::kSerial:
      std::snprintf(text, sizeof text, "serial reader on %s",
                    SerialDevicePath(o.port).c_str());
      break;
  }
  return text;
}

std::string NoReaderReason(const LinkOptions& o) {
  switch (KindOf(o)) {
    case LinkKind::kUsb:
      return "no such reader attached, or this user may not open it; try 'krdx doctor'";
    case LinkKind::kTcp:
      return "the connection was refused or not accepted within " +
             std::to_string(o.linkTimeout > 0 ? o.linkTimeout : 1) +
             " s; check the address and port, and that the reader (or krdx-sim) runs";
    case LinkKind::kSerial: {
      std::string problem = SerialOpenProblem(SerialDevicePath(o.port));
      if (problem.empty()) problem = "the port opens but refused the line settings (115200 8N1)";
      return problem + MistypedAddressHint(o.port);
    }
  }
  return "";
}

int NoReader(const LinkOptions& options) {
  std::cerr << "krdx: cannot open the " << DescribeLink(options) << ": "
            << NoReaderReason(options) << "\n";
  return kExitNoReader;
}

// The sentence in the locale's language; the name and number as they are everywhere, so that
// a log reads the same to a script whatever the locale.
std::string DescribeReaderError(int32_t code) {
  return std::string(ReaderErrorSentence(code, MessageLanguage())) + " (" +
         ReaderErrorName(code) + ", error code " + std::to_string(code) + ")";
}

std::string DescribeIdentityError(int32_t code) {
  return std::string(IdentityErrorSentence(code, MessageLanguage())) + " (" +
         IdentityErrorName(code) + ", identity error " + std::to_string(code) + ")";
}

std::string DescribeIdentityFailure(int32_t code, int32_t readerCode) {
  constexpr int32_t kCardNumberCommandFailed = 4;  // TIEC_GET_NO
  constexpr int32_t kReaderNoCard = 16;            // READER_NO_CARD: no answer from the card
  if (code != kCardNumberCommandFailed) {
    return DescribeIdentityError(code) + "; reader: " + DescribeReaderError(readerCode);
  }
  const std::string reader = readerCode == kReaderNoCard
      ? "the card gave no answer (" + std::string(ReaderErrorName(readerCode)) + ", error code " +
            std::to_string(readerCode) + ")"
      : DescribeReaderError(readerCode);
  return "a Type B card answers on the reader, but not to the identity card's first command: it "
         "is not an identity card (if it is one, keep it flat and still and read again) (" +
         std::string(IdentityErrorName(code)) + ", identity error " + std::to_string(code) +
         "); reader: " + reader;
}

// The separator goes only between bytes: 3B 0A with ":" gives "3B:0A", and a count of 0 gives an
// empty string.
std::string Hex(const uint8_t* bytes, size_t count, const char* separator) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace krdx::cli
