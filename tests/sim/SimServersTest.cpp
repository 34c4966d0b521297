// The simulated reader served for real: TCP on loopback and a pseudo-terminal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/CardFactory.h"
#include "sim/StreamServer.h"
#include "tests/sim/HostFrames.h"
#include "tests/support/Loopback.h"

namespace krdx::sim {
namespace {

using simtest::Command;
using simtest::Decode;
using simtest::FrameOfSize;

using testsupport::ConnectLoopback;

// Reads exactly `count` bytes, or fewer when nothing comes for a second.
Bytes ReadBytes(int fd, size_t count) {
  Bytes out;
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    uint8_t buffer[512];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

Bytes ReadAnswer(int fd) {
  Bytes head = ReadBytes(fd, 1);
  if (head.empty()) return head;
  Bytes rest = ReadBytes(fd, head[0]);
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

void WriteBytes(int fd, const Bytes& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(SimTcpServer, AnswersFramesOnLoopback) {
  ReaderSim sim;
  sim.PlaceCard(MakeTypeACard());
  TcpServer server(sim);
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
  ASSERT_NE(server.Port(), 0);
  int first = ConnectLoopback(server.Port());
  int second = ConnectLoopback(server.Port());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Two commands in one write, a long frame byte by byte on another connection.
  Bytes both = Command(0x10, 0, 1, {0x26});
  Bytes anticoll = Command(0x20, 1, 2, {});
  both.insert(both.end(), anticoll.begin(), anticoll.end());
  WriteBytes(first, both);
  EXPECT_EQ(Decode(ReadAnswer(first), 0x10).data, (Bytes{0x04, 0x00}));
  EXPECT_EQ(Decode(ReadAnswer(first), 0x20).data, (Bytes{0x11, 0x22, 0x33, 0x44}));
  const Bytes big = FrameOfSize(270, 0x30);
  for (uint8_t byte : big) WriteBytes(second, {byte});
  EXPECT_EQ(Decode(ReadAnswer(second), 0x30).data, Bytes{kErrNoCard});
  // No answer leaves the connection silent but open.
  sim.InjectFault(Fault{FaultKind::kNoAnswer});
  WriteBytes(first, Command(0x40, 2, 31, {}));
  Bytes nothing = ReadBytes(first, 1);
  EXPECT_TRUE(nothing.empty());
  WriteBytes(first, Command(0x50, 3, 31, {}));
  EXPECT_EQ(Decode(ReadAnswer(first), 0x50).dataLength, 8);
  close(first);
  server.Stop();  // with a connection still open
  close(second);
}

TEST(SimTcpServer, RefusesABadBindAddress) {
  ReaderSim sim;
  TcpServer server(sim);
  std::string error;
  EXPECT_FALSE(server.Start("localhost", 0, &error));
  EXPECT_FALSE(error.empty());
}

TEST(SimPtyServer, AnswersOnTheSlave) {
  ReaderSim sim;
  sim.SetDeviceType(0x1003);
  PtyServer server(sim);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_EQ(server.SlavePath().rfind("/dev/pts/", 0), 0u) << server.SlavePath();
  for (int round = 0; round < 2; ++round) {  // the host may close and reopen the port
    int fd = open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // Bytes that would be special on a terminal in cooked mode: 0x03, 0x0A, 0x0D, 0x7F.
    const Bytes block{0x03, 0x0A, 0x0D, 0x7F, 0x11, 0x13};
    Bytes command = Command(0x0A0D0A0D, 0, 14, {0, 6, 0x03, 0x0A, 0x0D, 0x7F, 0x11, 0x13});
    WriteBytes(fd, command);
    EXPECT_EQ(Decode(ReadAnswer(fd), 0x0A0D0A0D).data, Bytes{kErrNoCard});
    EXPECT_EQ(sim.Log().back().payload[2], block[0]);
    WriteBytes(fd, Command(0x0D0D0D0D, 1, 31, {}));
    simtest::Answer a = Decode(ReadAnswer(fd), 0x0D0D0D0D);
    EXPECT_TRUE(a.checksumOk);
    EXPECT_EQ(a.data[4], 0x03);
    EXPECT_EQ(a.data[5], 0x10);
    close(fd);
  }
  server.Stop();
}

}  // namespace
}  // namespace krdx::sim
