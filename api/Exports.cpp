// The 22 exported functions: take the exports' lock, check the handle, run one reader
// operation, return 1/0.
#include <cstring>

#include "api/ExportLock.h"
#include "card/CpuCard.h"
#include "card/CpuCardSession.h"
#include "identity/IdentityErrors.h"
#include "krdxReadCardDriver.h"
#include "reader/CardReader.h"

using krdx::CCardReader;

namespace {

// Each call turns an opaque handle back into the CCardReader it stands for and passes the
// arguments on. Most go through RunOnReader, which answers 0 when the handle has no reader. The
// CPU card calls also store the reader in krdx::g_currentReader first, because the block layer in
// card/BlockExchange.cpp sends through that global and takes no reader argument. A handle lives
// from KRDXOpenDevice to KRDXCloseDevice, and the reader behind it carries the error codes and the
// callback between calls.
constexpr KRDX_HANDLE kNoReader = KRDX_INVALID_HANDLE;

// The reader behind a handle, or null for the two values that mean "none".
CCardReader* ReaderOf(KRDX_HANDLE handle) {
  if (handle == kNoReader || handle == 0) return nullptr;
  // No table backs this cast. The value must come from KRDXOpenDevice and must not have been
  // closed yet.
  return reinterpret_cast<CCardReader*>(handle);
}

// Folds any nonzero byte to 1, so that callers may compare with 1, as the benches do.
int32_t AsResult(uint8_t truth) { return truth != 0 ? 1 : 0; }

// The operation runs before this returns, so the lambdas below may capture the caller's arguments
// by reference. Its result passes through uint8_t and should be a byte-sized truth value.
template <typename Operation>
int32_t RunOnReader(KRDX_HANDLE handle, Operation operation) {
  CCardReader* reader = ReaderOf(handle);
  return reader != nullptr ? AsResult(operation(*reader)) : 0;
}

}  // namespace

extern "C" {

KRDX_API KRDX_HANDLE KRDX_CALL KRDXOpenDevice(const char* port, int32_t vendorIdOrPort,
                                              int32_t productId, int32_t deviceIndex,
                                              int32_t linkTimeout, TransferFunction transfer) {
  const krdx::ExportGuard guard;
  CCardReader* reader =
      krdx::OpenReader(port, vendorIdOrPort, productId, deviceIndex, linkTimeout, transfer);
  return reader != nullptr ? reader->Handle() : kNoReader;
}

KRDX_API void KRDX_CALL KRDXCloseDevice(KRDX_HANDLE handle) {
  const krdx::ExportGuard guard;
  delete ReaderOf(handle);  // the destructor runs Close
}

KRDX_API int32_t KRDX_CALL KRDXGetErrorCode(KRDX_HANDLE handle) {
  const krdx::ExportGuard guard;
  if (handle == kNoReader) return -1;
  if (handle == 0) return 1;
  return ReaderOf(handle)->errorCode;
}

KRDX_API int32_t KRDX_CALL KRDXGetTwoIdErrorCode(KRDX_HANDLE handle) {
  const krdx::ExportGuard guard;
  if (handle == kNoReader) return 0;
  if (handle == 0) return 1;
  return ReaderOf(handle)->idErrorCode;
}

KRDX_API int32_t KRDX_CALL KRDXRequest(KRDX_HANDLE handle, int32_t mode, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle, [&](CCardReader& r) { return r.Request(static_cast<uint8_t>(mode), block); });
}

KRDX_API int32_t KRDX_CALL KRDXAnticoll(KRDX_HANDLE handle, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle, [&](CCardReader& r) { return r.Anticoll(block); });
}

KRDX_API int32_t KRDX_CALL KRDXSelect(KRDX_HANDLE handle, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle, [&](CCardReader& r) { return r.Select(block); });
}

KRDX_API int32_t KRDX_CALL KRDXGetCardNo(KRDX_HANDLE handle, int32_t mode, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle,
                     [&](CCardReader& r) { return r.GetCardNo(static_cast<uint8_t>(mode), block); });
}

KRDX_API int32_t KRDX_CALL KRDXBeep(KRDX_HANDLE handle, int32_t parameter) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle, [&](CCardReader& r) { return r.Beep(parameter); });
}

KRDX_API int32_t KRDX_CALL KRDXSendCpuCommand(KRDX_HANDLE handle, int32_t mode,
                                              CardParamBlock* block) {
  const krdx::ExportGuard guard;
  return RunOnReader(
      handle, [&](CCardReader& r) { return r.SendCpuCommand(static_cast<uint8_t>(mode), block); });
}

KRDX_API int32_t KRDX_CALL KRDXSetCardType(KRDX_HANDLE handle, int32_t letter) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle,
                     [&](CCardReader& r) { return r.SetCardType(static_cast<uint8_t>(letter)); });
}

KRDX_API int32_t KRDX_CALL KRDXRequestB(KRDX_HANDLE handle, int32_t mode, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle,
                     [&](CCardReader& r) { return r.RequestB(static_cast<uint8_t>(mode), block); });
}

KRDX_API int32_t KRDX_CALL KRDXSelectB(KRDX_HANDLE handle, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle, [&](CCardReader& r) { return r.SelectB(block); });
}

KRDX_API int32_t KRDX_CALL KRDXGetDeviceNo(KRDX_HANDLE handle, char* buffer, uint32_t size) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle, [&](CCardReader& r) { return r.GetDeviceNo(buffer, size); });
}

KRDX_API int32_t KRDX_CALL KRDXGetMcuSerailNo(KRDX_HANDLE handle, char* buffer, uint32_t size) {
  const krdx::ExportGuard guard;
  return RunOnReader(handle, [&](CCardReader& r) { return r.GetMcuSerialNo(buffer, size); });
}

KRDX_API int32_t KRDX_CALL KRDXResetCpuCard(KRDX_HANDLE handle, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  CCardReader* reader = ReaderOf(handle);
  if (reader == nullptr) return 0;
  const krdx::CpuCardSession session(*reader);
  if (block == nullptr) return 0;
  if (!reader->GetCardNo(0x26, block)) return 0;
  return AsResult(krdx::ResetCpuCard(block));
}

KRDX_API int32_t KRDX_CALL KRDXResetCpuCardNoGetCardNo(KRDX_HANDLE handle, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  CCardReader* reader = ReaderOf(handle);
  if (reader == nullptr) return 0;
  const krdx::CpuCardSession session(*reader);
  return AsResult(krdx::ResetCpuCard(block));
}

KRDX_API int32_t KRDX_CALL KRDXSendCOSCommand(KRDX_HANDLE handle, CardParamBlock* block) {
  const krdx::ExportGuard guard;
  CCardReader* reader = ReaderOf(handle);
  if (reader == nullptr) return 0;
  const krdx::CpuCardSession session(*reader);
  if (block == nullptr) return 0;
  return AsResult(krdx::SendCosCommand(block));
}

KRDX_API int32_t KRDX_CALL KRDXGetTwoGenerationIDCardNo(KRDX_HANDLE handle, char* buffer,
                                                        uint32_t size) {
  const krdx::ExportGuard guard;
  CCardReader* reader = ReaderOf(handle);
  if (reader == nullptr || buffer == nullptr || size < 32) return 0;
  uint8_t number[32] = {};
  int32_t length = sizeof number;
  if (!reader->ReadIdCardNumber(number, &length)) return 0;
  // The text needs 2k characters and its NUL; a buffer without room for the NUL is refused
  // rather than left unterminated.
  if (length < 0 || static_cast<uint32_t>(length) * 2 + 1 > size) return 0;
  static const char kHex[] = "0123456789abcdef";
  for (int32_t i = 0; i < length; ++i) {
    buffer[2 * i] = kHex[number[i] >> 4];
    buffer[2 * i + 1] = kHex[number[i] & 0x0F];
  }
  buffer[2 * length] = '\0';
  return 1;
}

KRDX_API int32_t KRDX_CALL KRDXGetTwoIdInfoByPsamServer(KRDX_HANDLE handle,
                                                        const char* serverAddress,
                                                        int32_t serverPort, IdentityResult* result,
                                                        int32_t timeoutSeconds) {
  const krdx::ExportGuard guard;
  CCardReader* reader = ReaderOf(handle);
  if (reader == nullptr || serverAddress == nullptr || serverPort == 0) return 0;
  return AsResult(reader->readIdentityCard(serverAddress, serverPort, result, timeoutSeconds));
}

KRDX_API void KRDX_CALL KRDXGetTwoIdErrorInfo(KRDX_HANDLE handle, int32_t code, char* buffer,
                                              uint32_t size) {
  const krdx::ExportGuard guard;
  if (ReaderOf(handle) == nullptr || buffer == nullptr || size < 64) return;
  const char* name = krdx::readIdentityErrorName(code);
  if (name == nullptr) return;
  // The name and its NUL only; the rest of the caller's buffer stays as it was.
  std::memcpy(buffer, name, std::strlen(name) + 1);
}

KRDX_API void KRDX_CALL KRDXSetIdCallBack(KRDX_HANDLE handle, IdCallBack callback) {
  const krdx::ExportGuard guard;
  CCardReader* reader = ReaderOf(handle);
  if (reader != nullptr) reader->idCallback = callback;
}

}  // extern "C"
