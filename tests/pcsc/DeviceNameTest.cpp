// pcscd's device names: every accepted form and the malformed ones.
#include <gtest/gtest.h>

#include <string>

#include "pcsc/DeviceName.h"

namespace krdx::pcsc {
namespace {

using Link = DeviceName::Link;

struct Good {
  const char* text;
  Link link;
  uint16_t vendor, product;
  const char* address;
  uint16_t port;
};

TEST(DeviceNames, Accepted) {
  const Good cases[] = {
      {"usb:051a/511b", Link::kUsb, 0x051A, 0x511B, "", 0},
      {"usb:051A/511B:libudev:0:/dev/bus/usb/001/004", Link::kUsb, 0x051A, 0x511B, "", 0},
      {"usb:1234/abcd:libusb-1.0:7:99:0", Link::kUsb, 0x1234, 0xABCD, "", 0},
      {"tcp:127.0.0.1:12345", Link::kTcp, 0, 0, "127.0.0.1", 12345},
      {"tcp:192.0.2.10:1", Link::kTcp, 0, 0, "192.0.2.10", 1},
      {"tcp:10.0.0.255:65535", Link::kTcp, 0, 0, "10.0.0.255", 65535},
      {"/dev/ttyUSB0", Link::kSerial, 0, 0, "/dev/ttyUSB0", 0},
      {"/dev/pts/7", Link::kSerial, 0, 0, "/dev/pts/7", 0},
  };
  for (const Good& c : cases) {
    const auto name = ParseDeviceName(c.text);
    ASSERT_TRUE(name.has_value()) << c.text;
    EXPECT_EQ(name->link, c.link) << c.text;
    EXPECT_EQ(name->vendorId, c.vendor) << c.text;
    EXPECT_EQ(name->productId, c.product) << c.text;
    EXPECT_EQ(name->address, c.address) << c.text;
    EXPECT_EQ(name->port, c.port) << c.text;
  }
}

TEST(DeviceNames, Refused) {
  const char* cases[] = {
      "",
      "tcp:",
      "tcp:127.0.0.1",
      "tcp:127.0.0.1:",
      "tcp:127.0.0.1:0",
      "tcp:127.0.0.1:65536",
      "tcp:127.0.0.1:123456",
      "tcp:127.0.0.1:12a",
      "tcp::12345",
      "tcp:localhost:12345",   // the library would open that text as a serial port
      "tcp:256.0.0.1:12345",
      "tcp:1.2.3:12345",
      "tcp:1.2.3.4.5:12345",
      "usb:",
      "usb:051a",
      "usb:051a/51",
      "usb:051a-511b",
      "usb:05g1/511b",
      "usb:051a/511bx",
  };
  for (const char* text : cases) EXPECT_FALSE(ParseDeviceName(text).has_value()) << '"' << text << '"';
}

// What the driver's log says of a refused name: what is wrong, and the form that is right.
TEST(DeviceNames, RefusalSaysWhy) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"tcp:localhost:25355", "\"localhost\" is no dotted IPv4 address"},
      {"tcp:localhost:25355", "tcp:127.0.0.1:12345"},
      {"tcp:127.0.0.1", "tcp: takes an address and a port"},
      {"tcp:127.0.0.1:70000", "\"70000\" is no port from 1 to 65535"},
      {"tcp:127.0.0.1:0", "\"0\" is no port"},
      {"usb:zz/yy", "usb:051a/511b"},
      {"usb:051a", "two 4-digit hexadecimal numbers"},
      {"", "it is empty"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(ParseDeviceName(c.text, &problem).has_value()) << c.text;
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.text << ": " << problem;
  }
  std::string untouched = "none";
  EXPECT_TRUE(ParseDeviceName("tcp:127.0.0.1:1", &untouched).has_value());
  EXPECT_EQ(untouched, "none");
}

}  // namespace
}  // namespace krdx::pcsc
