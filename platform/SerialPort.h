// Serial ports as the serial link needs them (Win32 comms or termios): open by the
// port's name, set the line once, then purge, read and write raw bytes.
#pragma once

#include <cstdint>

namespace krdx::platform {

// On POSIX the file descriptor of the port. The Win32 side is free to make it point at
// a small record holding the port handle and its overlapped event.
using SerialHandle = intptr_t;
constexpr SerialHandle kInvalidSerial = -1;

// Longest device path built from a port name, NUL included.
constexpr int kSerialPathLimit = 256;

enum class SerialStopBits : uint8_t { kOne, kOneAndHalf, kTwo };
enum class SerialParity : uint8_t { kNone, kOdd, kEven, kMark, kSpace };

// Everything the link sets on the line. Flow control is always off (no CTS, DSR or
// XON/XOFF), RTS is held on and the line is raw: no echo, no translation of any byte.
struct SerialLineSettings {
  int32_t baudRate = 115200;
  int32_t dataBits = 8;
  SerialStopBits stopBits = SerialStopBits::kOne;
  SerialParity parity = SerialParity::kNone;
};

// Time limits of one port, in milliseconds.
struct SerialTimeouts {
  // A read ends when its count has arrived or this much time has passed since it began.
  uint32_t readTotalMs = 1000;
  // A write is given this much time plus writePerByteMs for every byte.
  uint32_t writeConstantMs = 0;
  uint32_t writePerByteMs = 0;
};

// Composes the device path of a port name into path (kSerialPathLimit bytes). POSIX: a
// text starting with '/' is a path already; a bare name such as ttyACM0 is looked up
// under /dev/. False when the name is empty or the path does not fit.
// Win32: every name gets the prefix "\\.\" (COM12 -> \\.\COM12), which is what lets COM10
// and above open.
bool SerialDevicePath(const char* portName, char* path);

// Opens the port for reading and writing, not shared with any other program. Fails on a
// missing port and on a file that is not a serial line.
SerialHandle SerialOpen(const char* portName);

// Applies the line settings and the time-outs, then purges both directions. False when
// the driver refuses any of them.
bool SerialConfigure(SerialHandle port, const SerialLineSettings& line,
                     const SerialTimeouts& timeouts);

// Discards whatever is queued in both directions, received or still to be sent.
bool SerialPurge(SerialHandle port);

// Reads up to count bytes; returns how many came before timeouts.readTotalMs ran out (0 on
// error). The time-outs are those given to SerialConfigure: the Win32 side has them in the
// port already, the POSIX side keeps no state per port and takes them from here.
int32_t SerialRead(SerialHandle port, uint8_t* buffer, int32_t count,
                   const SerialTimeouts& timeouts);

// Writes count bytes; returns how many were written before the write time-out.
int32_t SerialWrite(SerialHandle port, const uint8_t* data, int32_t count,
                    const SerialTimeouts& timeouts);

void SerialClose(SerialHandle port);

}  // namespace krdx::platform
