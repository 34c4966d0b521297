// The hidraw side of the platform layer, against a sysfs tree of the test's own and named
// pipes standing in for the /dev/hidrawN nodes (a pipe passes each report whole, as a
// hidraw node does, as long as one report is queued at a time).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/HidDevice.h"
#include "transport/WINUsb.h"

namespace krdx::test {
namespace {

struct Listed {
  uint16_t vendorId;
  uint16_t productId;
  std::string path;
  bool operator==(const Listed& other) const {
    return vendorId == other.vendorId && productId == other.productId && path == other.path;
  }
};

std::ostream& operator<<(std::ostream& out, const Listed& item) {
  return out << std::hex << item.vendorId << ":" << item.productId << " " << item.path;
}

bool Collect(const platform::HidDeviceInfo& device, void* context) {
  static_cast<std::vector<Listed>*>(context)->push_back(
      Listed{device.vendorId, device.productId, device.path});
  return true;
}

class Hidraw : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/krdx-hidraw-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    sys = root + "/sys/class/hidraw";
    dev = root + "/dev";
    Run("mkdir -p " + sys + " " + dev);
    platform::SetHidrawRoots(sys.c_str(), dev.c_str());
  }
  void TearDown() override {
    for (int fd : fds) close(fd);
    platform::SetHidrawRoots(nullptr, nullptr);
    Run("rm -rf " + root);
  }

  static void Run(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())); }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  // A hidraw class entry: its own uevent (with the node name, when given) and its
  // device's uevent (with HID_ID, when given).
  void AddEntry(const std::string& name, const std::string& hidId, const std::string& devName) {
    Run("mkdir -p " + sys + "/" + name + "/device");
    Write(sys + "/" + name + "/uevent",
          "MAJOR=243\nMINOR=0\n" + (devName.empty() ? "" : "DEVNAME=" + devName + "\n"));
    if (!hidId.empty()) {
      Write(sys + "/" + name + "/device/uevent",
            "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=Test device\n");
    }
  }
  // A node for the entry: a named pipe.
  void AddNode(const std::string& name) {
    ASSERT_EQ(0, mkfifo((dev + "/" + name).c_str(), 0600));
  }
  // The test's own end of a node, for playing the device.
  int DeviceEnd(const std::string& name) {
    const int fd = open((dev + "/" + name).c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }

  std::vector<Listed> List() {
    std::vector<Listed> listed;
    platform::HidEnumerate(Collect, &listed);
    return listed;
  }

  std::string root, sys, dev;
  std::vector<int> fds;
};

TEST_F(Hidraw, ListsEveryDeviceWithItsIdsAndNodeInNodeOrder) {
  AddEntry("hidraw10", "0003:0000051A:0000511B", "hidraw10");
  AddEntry("hidraw0", "0003:0000046D:0000C52B", "hidraw0");
  AddEntry("hidraw2", "0005:0000051a:0000511b", "hidraw2");  // Bluetooth bus, lower case
  AddEntry("hidraw1", "", "hidraw1");                         // no HID_ID: not listed
  AddEntry("hidraw3", "0003:garbage", "hidraw3");             // unreadable: not listed
  AddEntry("hidraw4", "0003:00001234:00005678", "");          // no DEVNAME: the entry's name
  EXPECT_EQ((std::vector<Listed>{
                {0x046D, 0xC52B, dev + "/hidraw0"},
                {0x051A, 0x511B, dev + "/hidraw2"},
                {0x1234, 0x5678, dev + "/hidraw4"},
                {0x051A, 0x511B, dev + "/hidraw10"},
            }),
            List());
}

TEST_F(Hidraw, NoClassDirectoryListsNothing) {
  platform::SetHidrawRoots((root + "/missing").c_str(), dev.c_str());
  EXPECT_TRUE(List().empty());
}

TEST_F(Hidraw, TheTransportOpensTheIndexthReaderNode) {
  AddEntry("hidraw0", "0003:0000046D:0000C52B", "hidraw0");
  AddEntry("hidraw1", "0003:0000051A:0000511B", "hidraw1");
  AddEntry("hidraw2", "0003:0000051A:0000511B", "hidraw2");
  AddNode("hidraw2");  // hidraw1 has no node: opening it would fail
  CWINUsb usb;
  EXPECT_EQ(2, usb.CountDevices(0x051A, 0x511B));
  EXPECT_EQ(1, usb.CountDevices(0x046D, 0xC52B));
  EXPECT_TRUE(usb.Open(0x051A, 0x511B, 1));
  EXPECT_EQ(dev + "/hidraw2", usb.DevicePath());
  CWINUsb first;
  EXPECT_FALSE(first.Open(0x051A, 0x511B, 0));
  CWINUsb beyond;
  EXPECT_FALSE(beyond.Open(0x051A, 0x511B, 2));
}

TEST_F(Hidraw, FramesTravelAsWholeReportsWithReportIdZero) {
  AddEntry("hidraw0", "0003:0000051A:0000511B", "hidraw0");
  AddNode("hidraw0");
  CWINUsb usb;
  ASSERT_TRUE(usb.Open(0x051A, 0x511B, 0));
  const int device = DeviceEnd("hidraw0");

  const uint8_t command[10] = {9, 0xA1, 0xA2, 0xA3, 0xA4, 5, 6, 7, 8, 0x42};
  ASSERT_TRUE(usb.WriteFrame(command, sizeof command));
  uint8_t output[80] = {};
  ASSERT_EQ(65, read(device, output, sizeof output));
  EXPECT_EQ(0, output[0]);
  EXPECT_EQ(0, std::memcmp(output + 1, command, sizeof command));
  for (int i = 11; i < 65; ++i) EXPECT_EQ(0, output[i]) << i;

  // hidraw hands over the 64 data bytes of an unnumbered report without an id.
  uint8_t input[64] = {};
  for (int i = 0; i < 64; ++i) input[i] = static_cast<uint8_t>(i == 0 ? 20 : 0x30 + i);
  ASSERT_EQ(64, write(device, input, sizeof input));
  uint8_t frame[300] = {};
  ASSERT_TRUE(usb.ReadFrame(frame, sizeof frame, 1000));
  EXPECT_EQ(0, std::memcmp(frame, input, 21));
}

TEST_F(Hidraw, ReportsAreNormalisedToTheFormWithTheReportId) {
  AddNode("hidraw0");
  const platform::HidHandle handle = platform::HidOpen((dev + "/hidraw0").c_str());
  ASSERT_NE(platform::kInvalidHid, handle);
  const int device = DeviceEnd("hidraw0");
  struct Case {
    std::vector<uint8_t> fromNode;
    std::vector<uint8_t> normalised;
  };
  std::vector<uint8_t> data(64, 0x11), numbered(65, 0x22), shortReport(8, 0x33);
  numbered[0] = 0x02;
  std::vector<uint8_t> unnumbered(65, 0x11), shortNormal(65, 0);
  unnumbered[0] = 0;
  for (int i = 1; i <= 8; ++i) shortNormal[i] = 0x33;
  const Case cases[] = {{data, unnumbered}, {numbered, numbered}, {shortReport, shortNormal}};
  for (const Case& c : cases) {
    ASSERT_EQ(static_cast<ssize_t>(c.fromNode.size()),
              write(device, c.fromNode.data(), c.fromNode.size()));
    uint8_t report[65];
    int32_t got = 0;
    ASSERT_EQ(platform::HidIoResult::kDone, platform::HidRead(handle, report, 65, 1000, &got));
    EXPECT_EQ(65, got);
    EXPECT_EQ(c.normalised, std::vector<uint8_t>(report, report + 65));
  }
  platform::HidClose(handle);
}

TEST_F(Hidraw, AReadWhoseWaitEndsLeavesTheBufferAlone) {
  AddNode("hidraw0");
  const platform::HidHandle handle = platform::HidOpen((dev + "/hidraw0").c_str());
  ASSERT_NE(platform::kInvalidHid, handle);
  const int device = DeviceEnd("hidraw0");

  uint8_t abandoned[65];
  std::memset(abandoned, 0x5A, sizeof abandoned);
  int32_t got = -1;
  EXPECT_EQ(platform::HidIoResult::kTimedOut,
            platform::HidRead(handle, abandoned, 65, 20, &got));
  EXPECT_EQ(0, got);

  // A report arriving afterwards goes to the next read, never into the abandoned buffer.
  const std::vector<uint8_t> late(64, 0x77);
  ASSERT_EQ(64, write(device, late.data(), late.size()));
  uint8_t next[65] = {};
  ASSERT_EQ(platform::HidIoResult::kDone, platform::HidRead(handle, next, 65, 1000, &got));
  EXPECT_EQ(0x77, next[1]);
  for (uint8_t byte : abandoned) ASSERT_EQ(0x5A, byte);
  platform::HidClose(handle);
}

TEST_F(Hidraw, AWriteTheNodeDoesNotTakeEndsAtItsWait) {
  AddNode("hidraw0");
  const platform::HidHandle handle = platform::HidOpen((dev + "/hidraw0").c_str());
  ASSERT_NE(platform::kInvalidHid, handle);
  const int device = DeviceEnd("hidraw0");
  // Fill the pipe, the way a device that stopped taking reports backs up.
  const std::vector<uint8_t> filler(4096, 0);
  while (write(device, filler.data(), filler.size()) > 0) {
  }
  while (write(device, filler.data(), 1) > 0) {
  }
  ASSERT_EQ(EAGAIN, errno);
  uint8_t report[65] = {};
  EXPECT_EQ(platform::HidIoResult::kTimedOut, platform::HidWrite(handle, report, 20));
  platform::HidClose(handle);
}

TEST_F(Hidraw, AMissingNodeDoesNotOpen) {
  EXPECT_EQ(platform::kInvalidHid, platform::HidOpen((dev + "/hidraw9").c_str()));
}

}  // namespace
}  // namespace krdx::test
