// HID devices over Linux hidraw. sysfs lists the devices (/sys/class/hidraw/hidrawN, its
// device's uevent giving HID_ID=bus:vendor:product), /dev/hidrawN carries the reports.
//
// Every read and write is issued only once poll() says the node is ready, and the hidraw
// calls themselves complete before they return, so nothing is ever left pending on the
// caller's buffer when a wait runs out.
#include "platform/HidDevice.h"
#include "platform/posix/PollWait.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace krdx::platform {
namespace {

using posix::NowMs;
using posix::WaitReady;

constexpr char kDefaultSysfsRoot[] = "/sys/class/hidraw";
constexpr char kDefaultDeviceRoot[] = "/dev";
constexpr int kHidDataSize = kHidReportSize - 1;
// hidraw keeps at most 64 input reports per open node; a few times that bounds a discard.
constexpr int kMostReportsDiscarded = 256;

std::string g_sysfsRoot = kDefaultSysfsRoot;
std::string g_deviceRoot = kDefaultDeviceRoot;


// Reads a small text file whole; empty when it cannot be read.
std::string ReadTextFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > 65536u) break;  // a uevent file is a few lines
  }
  close(fd);
  return text;
}

// The value of KEY=value in a uevent text, or false.
bool UeventValue(const std::string& text, const char* key, std::string* value) {
  const std::string wanted = std::string(key) + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, wanted.size(), wanted) == 0) {
      *value = text.substr(start + wanted.size(), end - start - wanted.size());
      return true;
    }
    start = end + 1;
  }
  return false;
}

// HID_ID=0003:0000051A:0000511B: bus, vendor, product in hexadecimal.
bool ParseHidId(const std::string& value, uint16_t* vendor, uint16_t* product) {
  const char* text = value.c_str();
  char* end = nullptr;
  std::strtoul(text, &end, 16);
  if (end == text || *end != ':') return false;
  const char* vendorText = end + 1;
  const unsigned long vendorValue = std::strtoul(vendorText, &end, 16);
  if (end == vendorText || *end != ':') return false;
  const char* productText = end + 1;
  const unsigned long productValue = std::strtoul(productText, &end, 16);
  if (end == productText || vendorValue > 0xFFFFu || productValue > 0xFFFFu) return false;
  *vendor = static_cast<uint16_t>(vendorValue);
  *product = static_cast<uint16_t>(productValue);
  return true;
}

// hidraw2 before hidraw10: the kernel's numbering is the order devices came.
unsigned long NodeNumber(const std::string& name) {
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  return digits == name.size() ? 0ul : std::strtoul(name.c_str() + digits, nullptr, 10);
}

class HidrawBackend : public HidBackend {
 public:
  void Enumerate(HidVisitor visit, void* context) override {
    std::vector<std::string> names;
    if (DIR* directory = opendir(g_sysfsRoot.c_str())) {
      while (const dirent* item = readdir(directory)) {
        if (item->d_name[0] != '.') names.emplace_back(item->d_name);
      }
      closedir(directory);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      const unsigned long na = NodeNumber(a), nb = NodeNumber(b);
      return na != nb ? na < nb : a < b;
    });

    for (const std::string& name : names) {
      const std::string entry = g_sysfsRoot + "/" + name;
      std::string hidId;
      HidDeviceInfo device;
      if (!UeventValue(ReadTextFile(entry + "/device/uevent"), "HID_ID", &hidId) ||
          !ParseHidId(hidId, &device.vendorId, &device.productId)) {
        continue;
      }
      std::string node;
      if (!UeventValue(ReadTextFile(entry + "/uevent"), "DEVNAME", &node) || node.empty()) {
        node = name;
      }
      const std::string path = g_deviceRoot + "/" + node;
      device.path = path.c_str();
      if (!visit(device, context)) return;
    }
  }

  HidHandle Open(const char* path) override {
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? kInvalidHid : static_cast<HidHandle>(fd);
  }

  // The output report goes out whole: report id 0 first, which hidraw strips for a device
  // without numbered reports.
  HidIoResult Write(HidHandle device, const uint8_t* report, uint32_t waitMs) override {
    const int fd = static_cast<int>(device);
    const uint64_t deadline = NowMs() + waitMs;
    for (;;) {
      const ssize_t n = posix::Sys().Write(fd, report, kHidReportSize);
      if (n == kHidReportSize) return HidIoResult::kDone;
      if (n >= 0) return HidIoResult::kFailed;  // hidraw never takes part of a report
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return HidIoResult::kFailed;
      if (!WaitReady(fd, POLLOUT, deadline)) return HidIoResult::kTimedOut;
    }
  }

  // hidraw hands over the data bytes alone for a device without numbered reports (64 for
  // the reader) and the report id first for one with them (65): both become the 65-byte
  // form, report id then data, zero-padded.
  HidIoResult Read(HidHandle device, uint8_t* report, int32_t length, uint32_t waitMs,
                   int32_t* transferred) override {
    const int fd = static_cast<int>(device);
    const uint64_t deadline = NowMs() + waitMs;
    uint8_t raw[kHidReportSize] = {};
    ssize_t n = -1;
    for (;;) {
      n = posix::Sys().Read(fd, raw, sizeof raw);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return HidIoResult::kFailed;
      if (!WaitReady(fd, POLLIN, deadline)) return HidIoResult::kTimedOut;
    }
    uint8_t normal[kHidReportSize] = {};
    if (n >= kHidReportSize) {
      std::memcpy(normal, raw, kHidReportSize);
    } else {
      const size_t data = std::min<size_t>(static_cast<size_t>(n), kHidDataSize);
      std::memcpy(normal + 1, raw, data);
    }
    const int32_t count = std::min<int32_t>(length, kHidReportSize);
    std::memcpy(report, normal, static_cast<size_t>(count));
    *transferred = count;
    return HidIoResult::kDone;
  }

  // The node is non-blocking: each read takes one queued report, EAGAIN says none is left.
  bool DiscardInput(HidHandle device) override {
    const int fd = static_cast<int>(device);
    uint8_t scrap[kHidReportSize];
    for (int read = 0; read < kMostReportsDiscarded; ++read) {
      const ssize_t n = posix::Sys().Read(fd, scrap, sizeof scrap);
      if (n >= 0 || errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;  // a device that keeps sending: what comes next is the next read's business
  }

  void Close(HidHandle device) override { posix::Sys().Close(static_cast<int>(device)); }
};

}  // namespace

HidBackend& SystemHidBackend() {
  static HidrawBackend backend;
  return backend;
}

void SetHidrawRoots(const char* sysfsClassDirectory, const char* deviceDirectory) {
  g_sysfsRoot = sysfsClassDirectory != nullptr ? sysfsClassDirectory : kDefaultSysfsRoot;
  g_deviceRoot = deviceDirectory != nullptr ? deviceDirectory : kDefaultDeviceRoot;
}

}  // namespace krdx::platform
