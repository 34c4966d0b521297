// Construction, opening, configuration file and release of the reader object.
#include "reader/CardReader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "card/BlockExchange.h"
#include "platform/ModulePath.h"
#include "transport/WINComm.h"
#include "transport/WINUsb.h"

namespace krdx {

// Builds a reader object for one kind of link and tears it down again. OpenReader picks the link
// from its arguments, creates the transport and calls Open, which loads the configuration block
// and connects through the transport that exists. When that fails, deleting the reader runs Close,
// which releases the transports and the socket library. g_cardTransfer is shared by the whole
// process and is set once an open has succeeded.
CCardReader* g_currentReader = nullptr;
CardTransferFn g_cardTransfer = nullptr;

namespace {

constexpr int32_t kSerialBaudRate = 115200;
constexpr int32_t kSerialDataBits = 8;
constexpr int32_t kSerialStopBitsCode = 1;
constexpr int32_t kSerialParityLetter = 'n';

}  // namespace

CCardReader::CCardReader() : cpuNextPcb(g_nextPcb), cpuCid(g_cid) {
  socketsStarted = platform::SocketsStartup();
}

CCardReader::~CCardReader() { Close(); }

bool ComposeConfigPath(const char* executablePath, char* path) {
  const size_t length = std::strlen(executablePath);
  if (length == 0 || length > static_cast<size_t>(kConfigPathLimit)) return false;
  const char* lastSeparator = std::strrchr(executablePath, platform::PathSeparator());
  // Keeps the separator: C:\app\host.exe gives 7, and with the 19 characters of the file name the
  // path takes 26. Without a separator the result is 0 and the path is the bare file name.
  const size_t directoryLength =
      lastSeparator ? static_cast<size_t>(lastSeparator - executablePath) + 1 : 0;
  // The composed path and its NUL must fit in 256 characters.
  if (directoryLength + std::strlen(kConfigFileName) >= static_cast<size_t>(kConfigPathLimit)) {
    return false;
  }
  std::memcpy(path, executablePath, directoryLength);
  std::memcpy(path + directoryLength, kConfigFileName, sizeof kConfigFileName);
  return true;
}

bool CCardReader::LoadConfigFile() {
  char executable[kConfigPathLimit + 1] = {};
  char path[kConfigPathLimit] = {};
  if (platform::ExecutablePath(executable, sizeof executable) == 0) return false;
  if (!ComposeConfigPath(executable, path)) return false;

  // Cleared only once a path is known; a missing file leaves zeros, and a short one leaves its
  // bytes followed by zeros and returns false.
  std::memset(configBlock, 0, sizeof configBlock);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  const size_t read = std::fread(configBlock, 1, sizeof configBlock, file);
  std::fclose(file);
  return read == sizeof configBlock;
}

bool CCardReader::Open(int32_t vendorIdOrPort, int32_t productId, int32_t deviceIndex,
                       int32_t timeout, const char* portText) {
  linkTimeout = timeout;
  // The result is ignored: a missing or short file does not stop the opening.
  LoadConfigFile();
  if (linkTimeout == 0) linkTimeout = 1;

  // portText must not be null here; OpenReader replaces null before the call.
  const bool portGiven = portText[0] != '\0';
  if (portGiven && tcpTransport != nullptr) {
    const int32_t port = vendorIdOrPort == 0 ? kDefaultReaderTcpPort : vendorIdOrPort;
    return tcpTransport->Connect(portText, port, linkTimeout);
  }
  if (portGiven && serialTransport != nullptr) {
    return serialTransport->Open(portText, kSerialBaudRate, kSerialDataBits, kSerialStopBitsCode,
                                 kSerialParityLetter, static_cast<uint32_t>(linkTimeout));
  }
  if (!portGiven && usbTransport != nullptr) {
    const uint16_t vendorId =
        vendorIdOrPort == 0 ? kDefaultVendorId : static_cast<uint16_t>(vendorIdOrPort);
    const uint16_t product = productId == 0 ? kDefaultProductId : static_cast<uint16_t>(productId);
    return usbTransport->Open(vendorId, product, deviceIndex);
  }
  return false;
}

// Can run twice, as when an explicit call is followed by the destructor: the pointers are nulled
// and the flag cleared, so no transport is deleted again and SocketsCleanup runs once per startup.
void CCardReader::Close() {
  delete serialTransport;
  serialTransport = nullptr;
  delete usbTransport;
  usbTransport = nullptr;
  delete tcpTransport;
  tcpTransport = nullptr;
  if (socketsStarted) {
    platform::SocketsCleanup();
    socketsStarted = false;
  }
  serverLink.Close();
}

CCardReader* OpenReader(const char* portText, int32_t vendorIdOrPort, int32_t productId,
                        int32_t deviceIndex, int32_t linkTimeout, TransferFunction transfer) {
  if (portText == nullptr) portText = "";
  CCardReader* reader = new (std::nothrow) CCardReader();
  if (reader == nullptr) return nullptr;

  // With a host transfer function there is no transport to open, so Open is skipped, the
  // configuration file is not read and linkTimeout keeps its default.
  if (transfer != nullptr) {
    reader->transferFunction = transfer;
    g_cardTransfer = TransferToCard;
    return reader;
  }

  if (portText[0] == '\0') {
    reader->usbTransport = new (std::nothrow) CWINUsb();
  } else if (IsDottedQuad(portText)) {
    reader->tcpTransport = new (std::nothrow) CTavroIp();
  } else {
    reader->serialTransport = new (std::nothrow) CWINComm();
  }
  const bool created = reader->usbTransport != nullptr || reader->tcpTransport != nullptr ||
                       reader->serialTransport != nullptr;
  if (!created || !reader->Open(vendorIdOrPort, productId, deviceIndex, linkTimeout, portText)) {
    delete reader;  // the destructor runs Close
    return nullptr;
  }
  g_cardTransfer = TransferToCard;
  return reader;
}

}  // namespace krdx
