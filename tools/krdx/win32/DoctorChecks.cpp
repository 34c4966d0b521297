// krdx doctor's own checks on Windows: USB HID readers through SetupAPI, COM ports from the
// registry's SERIALCOMM key, and advice in Windows terms.
#include "DoctorChecks.h"

// windows.h before the SetupAPI and HID headers, which need its types; mingw's hidsdi.h has
// no C++ guard of its own.
#include <windows.h>
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <cstdio>
#include <vector>

#include "SerialDiagnosis.h"
#include "ServerProbe.h"

namespace krdx::cli {
namespace {

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

bool HasIds(const char* devicePath, int vendor, int product) {
  const HANDLE probe = CreateFileA(devicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool read = HidD_GetAttributes(probe, &attributes) != FALSE;
  CloseHandle(probe);
  return read && attributes.VendorID == vendor && attributes.ProductID == product;
}

// How many present HID interfaces carry the ids.
int CountHidDevices(int vendor, int product) {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  const HDEVINFO devices =
      SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (devices == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  SP_DEVICE_INTERFACE_DATA item{};
  item.cbSize = sizeof item;
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(devices, nullptr, &hidGuid, index, &item);
       ++index) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(devices, &item, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<char> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof *detail;
    if (SetupDiGetDeviceInterfaceDetailA(devices, &item, detail, size, nullptr, nullptr) &&
        HasIds(detail->DevicePath, vendor, product)) {
      ++count;
    }
  }
  SetupDiDestroyDeviceInfoList(devices);
  return count;
}

// The COM port names Windows knows (COM1 to COM256), from the values of SERIALCOMM.
std::vector<std::string> ComPorts() {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char name[256];
    char data[64];
    DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
    const LSTATUS status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataSize] = '\0';
    ports.emplace_back(data);
  }
  RegCloseKey(key);
  return ports;
}

}  // namespace

bool CheckUsb(const LinkOptions& link, const DoctorOptions&) {
  // --vid is the TCP port when --port names a network reader: USB then has its defaults.
  const bool usbIds = link.port.empty();
  const int vendor = usbIds && link.vendorOrTcpPort ? link.vendorOrTcpPort : 0x051A;
  const int product = usbIds && link.productId ? link.productId : 0x511B;
  char ids[32];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vendor, product);
  if (CountHidDevices(vendor, product) == 0) {
    const std::string what = std::string("USB: no HID device with the reader's ids ") + ids;
    const std::string fix = "plug the reader in (Device Manager shows it under 'Human Interface "
                            "Devices'; its hardware ids hold " + std::string(ids) + ")";
    if (usbIds) {
      Line(false, what, fix);
    } else {
      Absent(what, "for a USB reader: " + fix);
    }
    return false;
  }
  LinkOptions usb = link;
  usb.port.clear();
  usb.vendorOrTcpPort = vendor;
  usb.productId = product;
  const bool answers = ReaderAnswers(usb);
  Line(answers, "USB: reader " + std::string(ids) + (answers ? " answers" : " does not answer"),
       answers ? "" : "unplug and replug the reader; close other programs that use it; if it "
                      "persists, it may be another device with the same ids");
  return answers;
}

bool CheckSerial(const LinkOptions& link, const DoctorOptions&) {
  const std::vector<std::string> ports = ComPorts();
  if (ports.empty()) {
    Line(true, "serial: no COM ports present", "");
    return false;
  }
  bool found = false;
  for (const std::string& name : ports) {
    LinkOptions serial = link;
    serial.port = name;
    const bool answers = ReaderAnswers(serial);
    found = found || answers;
    if (answers) {
      Line(true, "serial: " + name + " has a reader that answers", "");
      continue;
    }
    const std::string problem = SerialOpenProblem(SerialDevicePath(name));
    if (problem.empty()) {
      Line(true, "serial: " + name + " opens (no reader answered)", "");
    } else {
      Line(true, "serial: " + name + " does not open: " + problem, "");
    }
  }
  return found;
}

std::string TcpReaderFix() {
  return "check the reader's address and port (default 12345), its network, and that the "
         "firewall lets krdx.exe connect out";
}

std::string ServerUnreachableFix() {
  return "check the address and port, that the server runs, and that Windows Defender "
         "Firewall (or another firewall) lets krdx.exe connect out to it";
}

}  // namespace krdx::cli
