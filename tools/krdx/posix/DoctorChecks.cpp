// krdx doctor's own checks on Linux: hidraw nodes with the reader's ids, serial ports under
// /dev, and advice in Linux terms.
#include "DoctorChecks.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "SerialDiagnosis.h"
#include "ServerProbe.h"

namespace krdx::cli {
namespace {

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

}  // namespace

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

std::string TcpReaderFix() {
  return "check the reader's address and port (default 12345) and its network";
}

std::string ServerUnreachableFix() { return ServerProbeFix(ServerProbeResult::kNoConnection); }

}  // namespace krdx::cli
