// Serial ports over Win32 communications with overlapped I/O. The handle points at a
// small record holding the port and the one overlapped record its reads and writes share.
#include "platform/SerialPort.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace krdx::platform {
namespace {

// Opens a COM port as an overlapped device and moves bytes through it one blocking call at a time.
// SerialOpen allocates the record and returns its address as the handle, SerialConfigure then sets
// the time-outs and line format, and SerialRead and SerialWrite both go through Transfer. Because
// those two share one OVERLAPPED and its event, a handle can carry just one transfer at a time.
// SerialClose frees the record, so the handle must not be used afterwards.
constexpr char kDevicePrefix[] = "\\\\.\\";  // "\\.\": lets COM10 and above open
constexpr DWORD kQueueSize = 1024000;
constexpr char kEventCharacter = 'q';

// The defaults mark both handles as not open, which lets SerialClose clean up a record whose
// opening stopped halfway.
struct SerialPortRecord {
  HANDLE port = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
};

SerialPortRecord* RecordOf(SerialHandle handle) {
  return reinterpret_cast<SerialPortRecord*>(handle);
}

BYTE StopBitsValue(SerialStopBits stopBits) {
  switch (stopBits) {
    case SerialStopBits::kOne: return ONESTOPBIT;
    case SerialStopBits::kOneAndHalf: return ONE5STOPBITS;
    case SerialStopBits::kTwo: return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

BYTE ParityValue(SerialParity parity) {
  switch (parity) {
    case SerialParity::kNone: return NOPARITY;
    case SerialParity::kOdd: return ODDPARITY;
    case SerialParity::kEven: return EVENPARITY;
    case SerialParity::kMark: return MARKPARITY;
    case SerialParity::kSpace: return SPACEPARITY;
  }
  return NOPARITY;
}

// Starts an overlapped transfer and waits for it; the port's time-outs end it.
int32_t Transfer(SerialPortRecord* record, bool reading, void* buffer, int32_t count) {
  record->overlapped.Offset = 0;
  record->overlapped.OffsetHigh = 0;
  ResetEvent(record->overlapped.hEvent);
  DWORD moved = 0;
  const BOOL done = reading ? ReadFile(record->port, buffer, static_cast<DWORD>(count), &moved,
                                       &record->overlapped)
                            : WriteFile(record->port, buffer, static_cast<DWORD>(count), &moved,
                                        &record->overlapped);
  if (done) return static_cast<int32_t>(moved);
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  // Waits until the driver finishes the transfer. A port time-out counts as a completed transfer
  // with fewer bytes, so callers must compare the result with count; 0 covers both a failure and
  // nothing moved.
  if (!GetOverlappedResult(record->port, &record->overlapped, &moved, TRUE)) return 0;
  return static_cast<int32_t>(moved);
}

}  // namespace

bool SerialDevicePath(const char* portName, char* path) {
  if (portName == nullptr || portName[0] == '\0' || path == nullptr) return false;
  const size_t nameLength = std::strlen(portName);
  // A name given as \\.\COM12 already has the prefix.
  const bool prefixed = std::strncmp(portName, kDevicePrefix, sizeof kDevicePrefix - 1) == 0;
  const size_t prefixLength = prefixed ? 0 : sizeof kDevicePrefix - 1;
  if (prefixLength + nameLength >= static_cast<size_t>(kSerialPathLimit)) return false;
  std::memcpy(path, kDevicePrefix, prefixLength);
  std::memcpy(path + prefixLength, portName, nameLength + 1);
  return true;
}

SerialHandle SerialOpen(const char* portName) {
  char path[kSerialPathLimit];
  if (!SerialDevicePath(portName, path)) return kInvalidSerial;
  auto* record = new (std::nothrow) SerialPortRecord();
  if (record == nullptr) return kInvalidSerial;
  // Manual-reset, so the event stays signalled until it is reset for the next transfer.
  record->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Share mode 0 makes the open exclusive: it fails while another handle to the port exists.
  record->port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record->overlapped.hEvent == nullptr || record->port == INVALID_HANDLE_VALUE) {
    SerialClose(reinterpret_cast<SerialHandle>(record));
    return kInvalidSerial;
  }
  return reinterpret_cast<SerialHandle>(record);
}

bool SerialConfigure(SerialHandle handle, const SerialLineSettings& line,
                     const SerialTimeouts& timeouts) {
  SerialPortRecord* record = RecordOf(handle);
  if (record == nullptr) return false;
  COMMTIMEOUTS limits{};
  limits.ReadIntervalTimeout = 0;
  limits.ReadTotalTimeoutMultiplier = 0;
  // With interval and multiplier at 0, this constant alone limits a read, whatever its length; 0
  // here means no limit, and Transfer would wait until all bytes came.
  limits.ReadTotalTimeoutConstant = timeouts.readTotalMs;
  // The write limit grows with the length: 2 ms per byte and a constant of 50 ms give 100 bytes
  // 250 ms.
  limits.WriteTotalTimeoutMultiplier = timeouts.writePerByteMs;
  limits.WriteTotalTimeoutConstant = timeouts.writeConstantMs;
  SetupComm(record->port, kQueueSize, kQueueSize);  // a hint the driver may ignore
  if (!SetCommTimeouts(record->port, &limits)) return false;
  if (!SetCommMask(record->port, EV_RXCHAR | EV_RXFLAG)) return false;

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(record->port, &dcb)) return false;
  dcb.BaudRate = static_cast<DWORD>(line.baudRate);
  dcb.ByteSize = static_cast<BYTE>(line.dataBits);
  dcb.StopBits = StopBitsValue(line.stopBits);
  dcb.Parity = ParityValue(line.parity);
  dcb.EvtChar = kEventCharacter;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!BuildCommDCBA("", &dcb) || !SetCommState(record->port, &dcb)) return false;
  // Drops bytes that were queued under the earlier settings.
  return SerialPurge(handle);
}

bool SerialPurge(SerialHandle handle) {
  SerialPortRecord* record = RecordOf(handle);
  if (record == nullptr) return false;
  return PurgeComm(record->port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) !=
         FALSE;
}

int32_t SerialRead(SerialHandle handle, uint8_t* buffer, int32_t count, const SerialTimeouts&) {
  SerialPortRecord* record = RecordOf(handle);
  if (record == nullptr || buffer == nullptr || count <= 0) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  // A line error such as an overrun can make the driver refuse further transfers until this call
  // clears it; the errors and status it reports are not used.
  ClearCommError(record->port, &errors, &status);
  return Transfer(record, true, buffer, count);
}

int32_t SerialWrite(SerialHandle handle, const uint8_t* data, int32_t count,
                    const SerialTimeouts&) {
  SerialPortRecord* record = RecordOf(handle);
  if (record == nullptr || data == nullptr || count <= 0) return 0;
  // WriteFile does not modify the data; the cast is there because Transfer takes one pointer type
  // for both directions.
  return Transfer(record, false, const_cast<uint8_t*>(data), count);
}

void SerialClose(SerialHandle handle) {
  SerialPortRecord* record = RecordOf(handle);
  if (record == nullptr) return;
  if (record->port != INVALID_HANDLE_VALUE) CloseHandle(record->port);
  if (record->overlapped.hEvent != nullptr) CloseHandle(record->overlapped.hEvent);
  delete record;
}

}  // namespace krdx::platform
