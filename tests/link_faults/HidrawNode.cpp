#include "tests/link_faults/HidrawNode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/HidDevice.h"

namespace krdx::faults {
namespace {

bool MakeDirectories(const std::string& path) {
  for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

HidrawNode::HidrawNode(platform::posix::SystemCalls& inner, sim::ReaderSim& reader,
                       const std::string& root)
    : inner_(inner), reader_(reader), root_(root) {
  const std::string sys = root + "/sys/class/hidraw";
  const std::string entry = sys + "/hidraw0";
  const std::string node = root + "/dev/hidraw0";
  struct stat status {};
  ready_ = MakeDirectories(entry + "/device") && MakeDirectories(root + "/dev") &&
           WriteText(entry + "/uevent", "DEVNAME=hidraw0\n") &&
           WriteText(entry + "/device/uevent", "HID_ID=0003:0000051A:0000511B\n") &&
           WriteText(node, "") && stat(node.c_str(), &status) == 0;
  nodeDevice_ = status.st_dev;
  nodeInode_ = status.st_ino;
  const std::string dev = root + "/dev";
  platform::SetHidrawRoots(sys.c_str(), dev.c_str());
}

HidrawNode::~HidrawNode() {
  platform::SetHidrawRoots(nullptr, nullptr);
  for (const char* path : {"/sys/class/hidraw/hidraw0/device/uevent", "/sys/class/hidraw/hidraw0/uevent",
                           "/dev/hidraw0"}) {
    unlink((root_ + path).c_str());
  }
  for (const char* path : {"/sys/class/hidraw/hidraw0/device", "/sys/class/hidraw/hidraw0",
                           "/sys/class/hidraw", "/sys/class", "/sys", "/dev", ""}) {
    rmdir((root_ + path).c_str());
  }
}

bool HidrawNode::IsNode(int fd) const {
  struct stat status {};
  return ready_ && fstat(fd, &status) == 0 && status.st_dev == nodeDevice_ &&
         status.st_ino == nodeInode_;
}

int HidrawNode::Poll(pollfd* entries, nfds_t count, int timeoutMs) {
  if (count != 1 || !IsNode(entries[0].fd)) return inner_.Poll(entries, count, timeoutMs);
  short ready = static_cast<short>(entries[0].events & POLLOUT);
  if ((entries[0].events & POLLIN) != 0 && !toHost_.empty()) ready = static_cast<short>(ready | POLLIN);
  entries[0].revents = ready;
  if (ready != 0) return 1;
  now_ += timeoutMs < 0 ? 3600u * 1000u : static_cast<uint64_t>(timeoutMs);
  return 0;
}

ssize_t HidrawNode::Read(int fd, void* buffer, size_t length) {
  if (!IsNode(fd)) return inner_.Read(fd, buffer, length);
  if (toHost_.empty()) {
    errno = EAGAIN;
    return -1;
  }
  const size_t count = std::min(length, toHost_.front().size());
  std::memcpy(buffer, toHost_.front().data(), count);
  toHost_.pop_front();
  return static_cast<ssize_t>(count);
}

ssize_t HidrawNode::Write(int fd, const void* data, size_t length) {
  if (!IsNode(fd)) return inner_.Write(fd, data, length);
  // hidraw takes whole reports only: the report id, then the 64 data bytes.
  if (length != static_cast<size_t>(platform::kHidReportSize)) {
    errno = EINVAL;
    return -1;
  }
  const std::optional<sim::Bytes> frame = framer_.FeedOutputReport(static_cast<const uint8_t*>(data) + 1);
  if (frame) {
    for (const sim::HidReport& report : sim::HidReportFramer::AnswerReports(reader_.HandleFrame(*frame))) {
      toHost_.push_back(report);
    }
  }
  return static_cast<ssize_t>(length);
}

}  // namespace krdx::faults
