// Serial ports over termios. The descriptor is opened non-blocking and every read and
// write waits in poll() up to its own deadline, so the time-outs hold whatever the
// driver's VMIN/VTIME handling would have done.
#include "platform/SerialPort.h"
#include "platform/posix/PollWait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace krdx::platform {
namespace {

using posix::NowMs;
using posix::WaitReady;

constexpr char kDeviceDirectory[] = "/dev/";

struct BaudEntry {
  int32_t rate;
  speed_t code;
};

constexpr BaudEntry kBaudRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool BaudCode(int32_t rate, speed_t* code) {
  for (const BaudEntry& entry : kBaudRates) {
    if (entry.rate == rate) {
      *code = entry.code;
      return true;
    }
  }
  return false;
}

bool DataBitsFlag(int32_t bits, tcflag_t* flag) {
  switch (bits) {
    case 5: *flag = CS5; return true;
    case 6: *flag = CS6; return true;
    case 7: *flag = CS7; return true;
    case 8: *flag = CS8; return true;
    default: return false;
  }
}

// termios knows one or two stop bits. One and a half exists on real UARTs only with
// 5-bit characters, where asking for two gives one and a half; with 6 to 8 data bits
// (the reader's 8N1 line among them) one and a half becomes ONE stop bit, which any
// receiver accepts from a sender that sends more.
tcflag_t StopBitsFlag(SerialStopBits stopBits, int32_t dataBits) {
  switch (stopBits) {
    case SerialStopBits::kOne: return 0;
    case SerialStopBits::kTwo: return CSTOPB;
    case SerialStopBits::kOneAndHalf: return dataBits == 5 ? CSTOPB : 0;
  }
  return 0;
}

// Mark and space parity need CMSPAR (a stick parity bit); without it they are refused.
bool ParityFlags(SerialParity parity, tcflag_t* flags) {
  switch (parity) {
    case SerialParity::kNone: *flags = 0; return true;
    case SerialParity::kEven: *flags = PARENB; return true;
    case SerialParity::kOdd: *flags = PARENB | PARODD; return true;
#ifdef CMSPAR
    case SerialParity::kMark: *flags = PARENB | PARODD | CMSPAR; return true;
    case SerialParity::kSpace: *flags = PARENB | CMSPAR; return true;
#else
    case SerialParity::kMark:
    case SerialParity::kSpace: return false;
#endif
  }
  return false;
}

tcflag_t ParityMask() {
#ifdef CMSPAR
  return PARENB | PARODD | CMSPAR;
#else
  return PARENB | PARODD;
#endif
}


// A pseudo-terminal has no parity bit to send: its driver clears PARENB, which the C
// library reports as EINVAL, though not every time. A line that took everything else is
// accepted, so a line opens (or not) the same way whatever was set on it before.
bool OnlyParityDropped(int fd, const termios& wanted) {
  if (errno != EINVAL) return false;
  termios applied{};
  if (tcgetattr(fd, &applied) != 0) return false;
  const tcflag_t kept = CSIZE | CREAD | CSTOPB | PARODD;
  return (applied.c_cflag & kept) == (wanted.c_cflag & kept) &&
         cfgetospeed(&applied) == cfgetospeed(&wanted);
}

// Hung up (or in error) with nothing left to read: waiting longer cannot bring more.
bool HungUp(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return posix::Sys().Poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) == 0 &&
         (entry.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

bool SerialDevicePath(const char* portName, char* path) {
  if (portName == nullptr || portName[0] == '\0' || path == nullptr) return false;
  const size_t nameLength = std::strlen(portName);
  const bool absolute = portName[0] == '/';
  const size_t prefixLength = absolute ? 0 : sizeof kDeviceDirectory - 1;
  if (prefixLength + nameLength >= static_cast<size_t>(kSerialPathLimit)) return false;
  std::memcpy(path, kDeviceDirectory, prefixLength);
  std::memcpy(path + prefixLength, portName, nameLength + 1);
  return true;
}

SerialHandle SerialOpen(const char* portName) {
  char path[kSerialPathLimit];
  if (!SerialDevicePath(portName, path)) return kInvalidSerial;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kInvalidSerial;
  // Not shared: TIOCEXCL keeps other programs from opening the line, the lock keeps out
  // those (root among them) that TIOCEXCL lets through but that lock the line as well.
  if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return kInvalidSerial;
  }
  return static_cast<SerialHandle>(fd);
}

bool SerialConfigure(SerialHandle port, const SerialLineSettings& line, const SerialTimeouts&) {
  if (port == kInvalidSerial) return false;
  const int fd = static_cast<int>(port);
  speed_t speed = 0;
  tcflag_t size = 0;
  tcflag_t parity = 0;
  if (!BaudCode(line.baudRate, &speed) || !DataBitsFlag(line.dataBits, &size) ||
      !ParityFlags(line.parity, &parity)) {
    return false;
  }

  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS | ParityMask());
  settings.c_cflag |= CLOCAL | CREAD | size | StopBitsFlag(line.stopBits, line.dataBits) | parity;
  // Reads wait in poll() against their own deadline, never in the driver.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &settings) != 0 && !OnlyParityDropped(fd, settings)) return false;

  // RTS held on. Pseudo-terminals and some adapters have no modem-control lines; the
  // link works without them, so a refusal here is not an error.
  int rts = TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIS, &rts);
  return SerialPurge(port);
}

bool SerialPurge(SerialHandle port) {
  if (port == kInvalidSerial) return false;
  return tcflush(static_cast<int>(port), TCIOFLUSH) == 0;
}

int32_t SerialRead(SerialHandle port, uint8_t* buffer, int32_t count,
                   const SerialTimeouts& timeouts) {
  if (port == kInvalidSerial || buffer == nullptr || count <= 0) return 0;
  const int fd = static_cast<int>(port);
  const uint64_t deadline = NowMs() + timeouts.readTotalMs;
  int32_t got = 0;
  while (got < count) {
    const ssize_t n = posix::Sys().Read(fd, buffer + got, static_cast<size_t>(count - got));
    if (n > 0) {
      got += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is "nothing queued" on a raw line with VMIN 0; EAGAIN the same. Any other
    // failure ends the read only once the line is down: ended early while the line is up,
    // the read would leave the reader's answer on its way, to come after the next write's
    // purge and be taken for the next command's answer.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (HungUp(fd)) break;
      posix::Sys().SleepMs(posix::kRetryPauseMs);
    }
    if (!WaitReady(fd, POLLIN, deadline) || HungUp(fd)) break;
  }
  return got;
}

int32_t SerialWrite(SerialHandle port, const uint8_t* data, int32_t count,
                    const SerialTimeouts& timeouts) {
  if (port == kInvalidSerial || data == nullptr || count <= 0) return 0;
  const int fd = static_cast<int>(port);
  const uint64_t deadline = NowMs() + timeouts.writeConstantMs +
                            static_cast<uint64_t>(timeouts.writePerByteMs) * count;
  int32_t sent = 0;
  while (sent < count) {
    const ssize_t n = posix::Sys().Write(fd, data + sent, static_cast<size_t>(count - sent));
    if (n > 0) {
      sent += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!WaitReady(fd, POLLOUT, deadline)) break;
  }
  return sent;
}

void SerialClose(SerialHandle port) {
  if (port == kInvalidSerial) return;
  // The exclusive flag belongs to the line, not the descriptor, and would outlive us while
  // anyone else (a simulator, a getty) keeps the line open; the lock goes with the close.
  (void)ioctl(static_cast<int>(port), TIOCNXCL);
  posix::Sys().Close(static_cast<int>(port));
}

}  // namespace krdx::platform
