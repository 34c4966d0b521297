// The reader object behind a handle: its link, the frame protocol's buffers and
// counters, the error codes the host reads back and the identity read's state.
// Not thread-safe; the exports' lock (api/ExportLock.h) keeps calls apart.
#pragma once

#include <cstdint>

#include "krdxReadCardDriver.h"
#include "transport/TavroComm.h"
#include "transport/TavroIp.h"
#include "transport/TavroUsb.h"

namespace krdx {

constexpr int kFrameBufferSize = 300;
constexpr int kServerBufferSize = 8192;
constexpr int kConfigBlockSize = 132;
constexpr int kCardDataImageSize = 2552;
constexpr int kConfigPathLimit = 256;
constexpr char kConfigFileName[] = "TavroCardConfig.dat";

constexpr uint16_t kDefaultVendorId = 0x051A;
constexpr uint16_t kDefaultProductId = 0x511B;
constexpr int32_t kDefaultReaderTcpPort = 12345;

class CCardReader {
 public:
  CCardReader();
  ~CCardReader();
  CCardReader(const CCardReader&) = delete;
  CCardReader& operator=(const CCardReader&) = delete;

  // Opening and release (CardReader.cpp).
  bool Open(int32_t vendorIdOrPort, int32_t productId, int32_t deviceIndex, int32_t linkTimeout,
            const char* portText);
  void Close();
  bool LoadConfigFile();
  intptr_t Handle() const { return reinterpret_cast<intptr_t>(this); }

  // Frame protocol (FrameProtocol.cpp).
  bool SendFrame(uint8_t commandCode, const uint8_t* payload, int32_t payloadLength);
  bool ReceiveFrame(uint32_t timeoutMs);
  bool ApplicationTransfer(int32_t direction, uint8_t* buffer, int32_t length);
  // One watchdog step: false when more than 3000 ms passed since tickMark.
  bool WatchdogStep();

  // Card commands (card/CardCommands.cpp).
  uint8_t Request(uint8_t mode, CardParamBlock* block);
  uint8_t Anticoll(CardParamBlock* block);
  uint8_t Select(CardParamBlock* block);
  uint8_t GetCardNo(uint8_t mode, CardParamBlock* block);
  uint8_t Beep(int32_t parameter);
  uint8_t SendCpuCommand(uint8_t mode, CardParamBlock* block);
  uint8_t SetCardType(uint8_t letter);
  uint8_t RequestB(uint8_t mode, CardParamBlock* block);
  uint8_t SelectB(CardParamBlock* block);
  uint8_t GetDeviceNo(char* buffer, uint32_t length);
  uint8_t GetMcuSerialNo(char* buffer, uint32_t length);
  uint8_t ReadIdCardNumber(uint8_t* buffer, int32_t* length);
  uint8_t AccessReaderRegister(uint8_t mode, uint8_t index, uint8_t value);

  // Identity read (identity/*.cpp).
  uint8_t readIdentityCard(const char* serverAddress, int32_t serverPort, IdentityResult* result,
                           int32_t timeoutSeconds);
  void NotifyIdCallback();
  // Server link (identity/ServerLink.cpp).
  bool sendServerMessage(CTavroIp* link, uint8_t type, const uint8_t* key,
                         const uint8_t* number, const uint8_t* data, int32_t dataLength);
  bool receiveServerMessage(CTavroIp* link, int32_t* type, uint8_t* buffer,
                            int32_t* capacityAndLength);
  // Read flow (identity/IdentityRead.cpp, identity/CardFiles.cpp).
  bool prepareCard();
  bool mainExchange(const char* serverAddress, int32_t serverPort, IdentityResult* result,
                    int32_t timeoutSeconds);
  bool readCardFile(uint16_t file, int32_t length, uint8_t messageType, bool forward);
  bool runServerApdu(CardParamBlock* block);
  bool internalAuthenticate(CardParamBlock* block);
  bool rereadCardFiles();
  bool cardDataExchange(const char* serverAddress, int32_t serverPort, IdentityResult* result);
  bool repeatExchange(const char* serverAddress, int32_t serverPort, IdentityResult* result);
  bool shortExchange(const char* serverAddress, int32_t serverPort, IdentityResult* result,
                     bool sendCardData);
  bool storeFinalData(IdentityResult* result, int32_t payloadLength);
  int32_t RunIdApdu(CardParamBlock* block, uint8_t mode, const uint8_t* apdu, int32_t length);

  // Link
  CTavroComm* serialTransport = nullptr;
  CTavroUsb* usbTransport = nullptr;
  CTavroIp* tcpTransport = nullptr;
  TransferFunction transferFunction = nullptr;
  int32_t linkTimeout = 1;

  // Frame protocol state
  uint8_t commandFrame[kFrameBufferSize] = {};
  uint8_t answerFrame[kFrameBufferSize] = {};
  uint8_t sequence = 0;
  uint32_t tickMark = 0;
  uint32_t tickNow = 0;

  // Results
  int32_t errorCode = 0;
  int32_t idErrorCode = 0;
  int32_t lastCardType = 0;

  // Identity card read
  CTavroIp serverLink;
  uint8_t serverBuffer[kServerBufferSize] = {};
  uint8_t firstFileAnswer[128] = {};
  int32_t firstFileAnswerLength = 0;
  uint8_t cardNumber[32] = {};
  int32_t cardNumberLength = 0;
  uint8_t maskKey[8] = {};
  uint8_t cardDataImage[kCardDataImageSize] = {};
  uint8_t cardDataStarted = 0;
  uint8_t allFilesRead = 0;
  int32_t fileReadStatus = 0;
  IdCallBack idCallback = nullptr;

  // This reader's CPU-card block state between calls (card/CpuCardSession.h). A new reader
  // starts from the block layer's state as it finds it.
  uint8_t cpuNextPcb = 0;
  uint8_t cpuCid = 0;

  // Other
  uint8_t configBlock[kConfigBlockSize] = {};
  bool socketsStarted = false;
};

// Process-wide state of the CPU-card block layer.
// A transfer function moves one block to the card and the card's answer block back;
// *answerLength is the capacity on entry and the answer's length on return.
using CardTransferFn = uint8_t (*)(const uint8_t* block, uint32_t length, uint8_t* answer,
                                   uint32_t* answerLength);
extern CCardReader* g_currentReader;
extern CardTransferFn g_cardTransfer;

// The card-transfer bridge that every successful open installs in g_cardTransfer: one
// block through card command 14 (long form) of g_currentReader (card/BlockExchange.cpp).
uint8_t TransferToCard(const uint8_t* block, uint32_t length, uint8_t* answer,
                       uint32_t* answerLength);

// The configuration file's path beside the executable, into path (kConfigPathLimit
// bytes); false when the result would not fit.
bool ComposeConfigPath(const char* executablePath, char* path);

// Creates, opens and returns a reader, or null (KRDXOpenDevice without the handle
// conversion).
CCardReader* OpenReader(const char* portText, int32_t vendorIdOrPort, int32_t productId,
                        int32_t deviceIndex, int32_t linkTimeout, TransferFunction transfer);

}  // namespace krdx
