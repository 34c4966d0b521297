// krdx doctor: the checks every system has (the reader asked for, the security-module
// server), around the system's own USB and serial checks (posix/ and win32/DoctorChecks).
#include "Doctor.h"

#include <iostream>

#include "DoctorChecks.h"
#include "ExitCodes.h"
#include "LinkKind.h"
#include "SerialDiagnosis.h"
#include "ServerProbe.h"

namespace krdx::cli {
namespace {

constexpr int kProbeSeconds = 2;

// Whether any check printed a FIX line; one doctor run per process.
bool g_needsFix = false;

// The serial port asked for: whether it answers, and if not why, as far as can be seen.
void CheckedSerialLine(const LinkOptions& link, bool answers) {
  if (answers) {
    Line(true, DescribeLink(link) + " answers", "");
    return;
  }
  const std::string problem = SerialOpenProblem(SerialDevicePath(link.port));
  if (problem.empty()) {
    Line(false, DescribeLink(link) + " opens but no reader answers",
         "check the cable and that the reader is powered");
  } else {
    Line(false, DescribeLink(link) + " does not open", NoReaderReason(link));
  }
}

void CheckServer(const std::string& server, const std::string& address, int port) {
  const ServerProbe probe = ProbeServer(address, port, kProbeSeconds);
  const bool ok = probe.result == ServerProbeResult::kLocked ||
                  probe.result == ServerProbeResult::kReady;
  const std::string fix = probe.result == ServerProbeResult::kNoConnection
                              ? ServerUnreachableFix()
                              : ServerProbeFix(probe.result);
  Line(ok, ServerProbeLine(server, probe, kProbeSeconds), fix);
}

}  // namespace

void Line(bool ok, const std::string& what, const std::string& fix) {
  g_needsFix = g_needsFix || !ok;
  std::cout << (ok ? "ok    " : "FIX   ") << what;
  if (!fix.empty()) std::cout << "\n      -> " << fix;
  std::cout << "\n";
}

void Absent(const std::string& what, const std::string& hint) {
  std::cout << "-     " << what << "\n      (" << hint << ")\n";
}

// Opening alone proves little, as a serial port can open with nothing attached, so the device
// number is requested and only the success of that call counts.
bool ReaderAnswers(const LinkOptions& link) {
  Reader reader(link);
  if (!reader.IsOpen()) return false;
  char deviceNo[64] = {};
  return KRDXGetDeviceNo(reader.Handle(), deviceNo, sizeof deviceNo) != 0;
}

int RunDoctor(const LinkOptions& link, const DoctorOptions& options) {
  std::string serverAddress, problem;
  int serverPort = 0;
  if (!options.server.empty() &&
      !ResolveServer(options.server, serverAddress, serverPort, &problem)) {
    std::cerr << "krdx: " << ServerUsage(options.server, problem) << "\n";
    return kExitUsage;
  }
  bool found = false;
  const bool dotted = KindOf(link) == LinkKind::kTcp;
  if (dotted) {
    found = ReaderAnswers(link);
    Line(found, "TCP: " + DescribeLink(link) + (found ? " answers" : " does not answer"),
         found ? "" : TcpReaderFix());
  } else if (!link.port.empty()) {
    found = ReaderAnswers(link);
    CheckedSerialLine(link, found);
  }
  found = CheckUsb(link, options) || found;
  found = CheckSerial(link, options) || found;
  if (!options.server.empty()) CheckServer(options.server, serverAddress, serverPort);
  if (!found) {
    std::cout << "no reader found\n";
    return kExitNoReader;
  }
  return g_needsFix && !options.foundIsOk ? kExitFailure : kExitOk;
}

}  // namespace krdx::cli
