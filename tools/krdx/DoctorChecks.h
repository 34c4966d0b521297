// The pieces of krdx doctor: its lines, shared by every system, and the checks each system
// makes of its own USB and serial devices (posix/ and win32/DoctorChecks.cpp).
#pragma once

#include <string>

#include "Doctor.h"

namespace krdx::cli {

// "ok" or "FIX" with what to do; a FIX line makes the run end non-zero.
void Line(bool ok, const std::string& what, const std::string& fix);
// A way of reaching a reader that is not there and was not asked for: nothing to fix.
void Absent(const std::string& what, const std::string& hint);
// The reader on this link opens and tells its device number.
bool ReaderAnswers(const LinkOptions& link);

// USB HID readers with the reader's ids, and the serial ports that hold one; true when
// one of them answered.
bool CheckUsb(const LinkOptions& link, const DoctorOptions& options);
bool CheckSerial(const LinkOptions& link, const DoctorOptions& options);

// What to do in this system's terms when a TCP reader, or the security-module server,
// does not answer.
std::string TcpReaderFix();
std::string ServerUnreachableFix();

}  // namespace krdx::cli
