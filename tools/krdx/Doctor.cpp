#include "Doctor.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "ExitCodes.h"
#include "LinkKind.h"
#include "SerialDiagnosis.h"
#include "ServerProbe.h"

namespace krdx::cli {
namespace {

constexpr int kProbeSeconds = 2;

// Whether any check printed a FIX line; one doctor run per process.
bool g_needsFix = false;

void Line(bool ok, const std::string& what, const std::string& fix) {
  g_needsFix = g_needsFix || !ok;
  std::cout << (ok ? "ok    " : "FIX   ") << what;
  if (!fix.empty()) std::cout << "\n      -> " << fix;
  std::cout << "\n";
}

// A way of reaching a reader that is not there and was not asked for: nothing to fix.
void Absent(const std::string& what, const std::string& hint) {
  std::cout << "-     " << what << "\n      (" << hint << ")\n";
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// HID_ID=0003:0000051A:0000511B from the device's uevent.
bool IsReaderNode(const std::string& sysfsRoot, const std::string& node, int vendor,
                  int product) {
  std::ifstream uevent(sysfsRoot + "/" + node + "/device/uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    unsigned bus = 0, v = 0, p = 0;
    if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &v, &p) == 3) {
      return static_cast<int>(v) == vendor && static_cast<int>(p) == product;
    }
  }
  return false;
}

bool ReaderAnswers(const LinkOptions& link) {
  Reader reader(link);
  if (!reader.IsOpen()) return false;
  char deviceNo[64] = {};
  return KRDXGetDeviceNo(reader.Handle(), deviceNo, sizeof deviceNo) != 0;
}

bool CheckUsb(const LinkOptions& link, const DoctorOptions& options) {
  // --vid is the TCP port when --port names a network reader: USB then has its defaults.
  const bool usbIds = link.port.empty();
  const int vendor = usbIds && link.vendorOrTcpPort ? link.vendorOrTcpPort : 0x051A;
  const int product = usbIds && link.productId ? link.productId : 0x511B;
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
  std::vector<std::string> nodes;
  for (const std::string& node : ListDirectory(options.sysfsRoot)) {
    if (IsReaderNode(options.sysfsRoot, node, vendor, product)) nodes.push_back(node);
  }
  if (nodes.empty()) {
    const std::string what = std::string("USB: no hidraw node with the reader's ids ") + ids;
    const std::string fix = "plug the reader in (check 'lsusb' for " + std::string(ids) + ")";
    // Only a fix when USB is the link asked for.
    if (usbIds) {
      Line(false, what, fix);
    } else {
      Absent(what, "for a USB reader: " + fix);
    }
    return false;
  }
  bool accessible = true;
  for (const std::string& node : nodes) {
    const std::string path = options.devRoot + "/" + node;
    if (access(path.c_str(), R_OK | W_OK) != 0) {
      accessible = false;
      Line(false, "USB: " + path + " is the reader but this user may not open it",
           "install the udev rule: sudo cp 60-krdx-reader.rules /etc/udev/rules.d/ && "
           "sudo udevadm control --reload-rules, then unplug and replug the reader");
    }
  }
  if (!accessible) return false;
  LinkOptions usb = link;
  usb.port.clear();
  usb.vendorOrTcpPort = vendor;
  usb.productId = product;
  const bool answers = ReaderAnswers(usb);
  Line(answers, "USB: reader " + std::string(ids) + " at " + options.devRoot + "/" + nodes[0] +
                    (answers ? " answers" : " does not answer"),
       answers ? "" : "replug the reader; if it persists, it may be another device with the same ids");
  return answers;
}

bool CheckSerial(const LinkOptions& link, const DoctorOptions& options) {
  std::vector<std::string> ports;
  for (const std::string& name : ListDirectory(options.devRoot)) {
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) ports.push_back(name);
  }
  if (ports.empty()) {
    Line(true, "serial: no USB serial adapters (ttyUSB*, ttyACM*) present", "");
    return false;
  }
  bool found = false;
  for (const std::string& name : ports) {
    const std::string path = options.devRoot + "/" + name;
    if (access(path.c_str(), R_OK | W_OK) != 0) {
      Line(false, "serial: " + path + " exists but this user may not open it",
           "add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again");
      continue;
    }
    LinkOptions serial = link;
    serial.port = path;
    const bool answers = ReaderAnswers(serial);
    found = found || answers;
    Line(true, "serial: " + path + (answers ? " has a reader that answers" : " opens (no reader answered)"), "");
  }
  return found;
}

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
  Line(ok, ServerProbeLine(server, probe, kProbeSeconds), ServerProbeFix(probe.result));
}

}  // namespace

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
         found ? "" : "check the reader's address and port (default 12345) and its network");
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
