// The TCP link on real loopback sockets: address test, connect probe and its time-out,
// refusals, sends and receives, and KRDXOpenDevice against the simulator's TCP server and
// the krdx-sim program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krdxReadCardDriver.h"
#include "transport/TavroIp.h"

// The loopback peers below use BSD sockets (Windows Sockets under the same names on
// Windows); the simulator's TCP server and the krdx-sim program are POSIX only.
#include "reader/CardReader.h"
#include "tests/reader/ScriptedPipe.h"
#define KRDX_TEST_LOOPBACK_PEERS 1
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"
// Set in the POSIX branch only, because the tests it gates start the simulator with fork, execv
// and signals. A Windows build still runs the Listener tests.
#define KRDX_TEST_SIM_SERVERS 1
#endif

namespace krdx {
namespace {

#if defined(_WIN32)
// Windows Sockets under the BSD names and argument types the peers use; inside this
// namespace these hide the global names.
constexpr int SOCK_NONBLOCK = 0x800;
// Closes the sending half only, so the peer's socket stays a valid descriptor while the other side
// sees the end of the stream.
constexpr int SHUT_WR = SD_SEND;
int socket(int family, int type, int protocol) {
  // WSAStartup must come before any other socket call. As the initialiser of a local static it
  // runs on the first call only, and its result is kept, so a failed start makes later calls
  // return -1 too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;  // for the process's lifetime
  }();
  if (!started) return -1;
  // SOCK_NONBLOCK is a flag defined here that Winsock does not know. It is masked out of the type
  // and applied through ioctlsocket once the socket exists.
  const SOCKET s = ::socket(family, type & ~SOCK_NONBLOCK, protocol);
  if (s != INVALID_SOCKET && (type & SOCK_NONBLOCK) != 0) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
  }
  // INVALID_SOCKET has all bits set, so the narrowing turns it into -1, the failure value that
  // POSIX callers test for.
  return static_cast<int>(s);
}
int close(int s) { return closesocket(static_cast<SOCKET>(s)); }
int recv(int s, void* buffer, size_t size, int flags) {
  return ::recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(size), flags);
}
int send(int s, const void* data, size_t size, int flags) {
  return ::send(static_cast<SOCKET>(s), static_cast<const char*>(data), static_cast<int>(size),
                flags);
}
// SO_RCVTIMEO is a DWORD of milliseconds there.
int setsockopt(int s, int level, int name, const timeval* wait, size_t) {
  // Seconds and microseconds are folded into milliseconds: the {0, 200000} that Drain passes
  // becomes 0 * 1000 + 200000 / 1000 = 200.
  const DWORD ms = static_cast<DWORD>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
  return ::setsockopt(static_cast<SOCKET>(s), level, name, reinterpret_cast<const char*>(&ms),
                      sizeof ms);
}
#endif

// ---- address test ---------------------------------------------------------------------

struct QuadCase {
  const char* text;
  bool dotted;
};

class DottedQuadTest : public ::testing::TestWithParam<QuadCase> {};

TEST_P(DottedQuadTest, ReadsLikeFourScannedIntegers) {
  EXPECT_EQ(GetParam().dotted, IsDottedQuad(GetParam().text)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DottedQuadTest,
    ::testing::Values(QuadCase{"10.0.0.1", true}, QuadCase{"127.0.0.1", true},
                      QuadCase{"0.0.0.0", true}, QuadCase{"255.255.255.255", true},
                      QuadCase{"   10.0.0.1", true}, QuadCase{"\t192.0.2.10", true},
                      QuadCase{"10.0.0.1:80", true}, QuadCase{"1.2.3.4.5", true},
                      QuadCase{"1.2.3.4abc", true}, QuadCase{"+1.2.3.4", true},
                      QuadCase{"1. 2. 3. 4", true},  // %d skips blanks before each number
                      QuadCase{"1.2.3", false}, QuadCase{"256.1.1.1", false},
                      QuadCase{"300.1.1.1", false}, QuadCase{"1.2.3.256", false},
                      QuadCase{"-1.2.3.4", false}, QuadCase{"1.2.3.-0", true},
                      QuadCase{"COM3", false}, QuadCase{"", false}, QuadCase{"1..2.3", false},
                      QuadCase{"a.b.c.d", false}, QuadCase{"/dev/ttyUSB0", false}),
    [](const ::testing::TestParamInfo<QuadCase>& info) {
      // The text itself, letters and digits kept; the index keeps names apart.
      std::string name = (info.param.dotted ? "Address" : "NotAddress") +
                         std::to_string(info.index) + "_";
      for (const char* p = info.param.text; *p != '\0'; ++p) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so dots,
        // blanks and signs turn into underscores. The first case is named Address0_10_0_0_1.
        name += (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')
                    ? *p
                    : '_';
      }
      return name;
    });

TEST(DottedQuad, NullIsNotAnAddress) { EXPECT_FALSE(IsDottedQuad(nullptr)); }

#if defined(KRDX_TEST_LOOPBACK_PEERS)

// ---- a loopback peer ------------------------------------------------------------------

class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address still has port 0 here, which asks the system for any free port. The real number
    // is known only after bind, so getsockname reads it back below.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, backlog);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    for (int fd : accepted_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  int32_t port() const { return port_; }
  int Accept() {
    const int fd = accept(fd_, nullptr, nullptr);
    // The destructor closes the descriptors recorded here, so a test need not close the peer it
    // gets back.
    accepted_.push_back(fd);
    return fd;
  }
  // Connect opens two connections: the probe's, closed at once, then the real one.
  int AcceptAfterProbe() {
    const int probe = Accept();
    char byte = 0;
    // Connections come off the queue in the order they were made, so the first is the probe. recv
    // blocks until that one is closed and returns 0 for a close without data; a byte or an error
    // means it was not a bare probe, and the helper gives -1.
    if (probe < 0 || recv(probe, &byte, 1, 0) != 0) return -1;  // the probe only closes
    return Accept();
  }
  void CloseListener() {
    close(fd_);
    // Marks the socket as closed, so that the destructor does not close the same number again
    // after it may have been given to another socket.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int32_t port_ = 0;
  std::vector<int> accepted_;
};

// A port on which nothing listens: bound once, then released.
int32_t ClosedPort() {
  Listener gone;
  const int32_t port = gone.port();
  gone.CloseListener();
  return port;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  // The steady clock never steps back or jumps when the system time is set, so the limits checked
  // against it hold.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- connect --------------------------------------------------------------------------

struct RefusedPeer {
  const char* name;
  const char* host;
  int32_t port;
};

TEST(TavroIpConnect, UnusableHostOrPortIsRefusedNotFaked) {
  Listener listener;
  for (const RefusedPeer c : {RefusedPeer{"NullHost", nullptr, listener.port()},
                              RefusedPeer{"EmptyHost", "", listener.port()},
                              RefusedPeer{"PortZero", "127.0.0.1", 0},
                              RefusedPeer{"NegativePort", "127.0.0.1", -12345},
                              // would wrap to the listener's own port
                              RefusedPeer{"PortAbove65535", "127.0.0.1", listener.port() + 65536}}) {
    SCOPED_TRACE(c.name);
    CTavroIp link;
    EXPECT_FALSE(link.Connect(c.host, c.port, 1));
    EXPECT_FALSE(link.IsConnected());
    uint8_t byte = 0;
    EXPECT_EQ(-1, link.Send(&byte, 1));
    EXPECT_EQ(-1, link.Receive(&byte, 1));
  }
}

TEST(TavroIpConnect, ClosedPortFailsWithinItsTimeOut) {
  const int32_t port = ClosedPort();
  CTavroIp link;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Connect("127.0.0.1", port, 2));
  // The link gets 2 seconds and the limit adds half a second of slack. A refusal on loopback
  // normally comes at once; the test only demands that the time-out is kept.
  EXPECT_LT(SecondsSince(start), 2.5);
  EXPECT_FALSE(link.IsConnected());
  uint8_t byte = 0;
  EXPECT_EQ(-1, link.Send(&byte, 1)) << "the failed connect left no socket";
}

TEST(TavroIpConnect, PeerThatNeverCompletesTimesTheProbeOut) {
  // A listener whose accept queue is full drops further connection requests, so the
  // probe's connect never completes.
  Listener full(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(full.port()));
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CTavroIp link;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Connect("127.0.0.1", full.port(), 1));
  const double took = SecondsSince(start);
  EXPECT_GT(took, 0.5) << "the probe waited for its time-out";
  EXPECT_LT(took, 3.0);
  for (int fd : fillers) close(fd);
}

#if defined(__linux__)
// Linux gives a backlog of 0 one place. The probe's connection takes it and is never
// accepted; the real connect's SYNs then go unanswered, and it must give up with the
// link's time-out rather than after the system's two minutes of retries.
TEST(TavroIpConnect, ListenQueueFilledByTheProbeEndsWithinTheTimeOut) {
  Listener stopped(0);
  CTavroIp link;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.Connect("127.0.0.1", stopped.port(), 1));
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_FALSE(link.IsConnected());
}
#endif

TEST(TavroIpConnect, SecondConnectLeavesTheOpenConnection) {
  Listener listener;
  CTavroIp link;
  ASSERT_TRUE(link.Connect("127.0.0.1", listener.port(), 1));
  const int peer = listener.AcceptAfterProbe();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(link.IsConnected());
  EXPECT_TRUE(link.Connect("192.0.2.1", 9, 1)) << "already open: nothing changes";
  const uint8_t out[3] = {1, 2, 3};
  ASSERT_EQ(3, link.Send(out, 3));
  uint8_t in[3] = {};
  // TCP may deliver the three bytes in pieces; MSG_WAITALL holds recv until all of them are there.
  ASSERT_EQ(3, static_cast<int>(recv(peer, in, 3, MSG_WAITALL)));
  EXPECT_EQ(0, std::memcmp(out, in, 3)) << "still the first peer";
  link.Close();
  EXPECT_FALSE(link.IsConnected());
  EXPECT_EQ(-1, link.Send(out, 3));
}

// ---- send and receive -----------------------------------------------------------------

class TavroIpStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns before anything is accepted: both the probe and the real connection wait in the
    // listener's backlog, so one thread can play both sides.
    ASSERT_TRUE(link.Connect("127.0.0.1", listener.port(), 1));
    peer = listener.AcceptAfterProbe();
    ASSERT_GE(peer, 0);
  }
  Listener listener;
  CTavroIp link;
  int peer = -1;
};

TEST_F(TavroIpStream, ZeroLengthAndNullPointers) {
  uint8_t byte = 0;
  // Zero bytes is a successful transfer of nothing and gives 0, which callers can tell from the -1
  // for a null pointer or a negative size.
  EXPECT_EQ(0, link.Send(&byte, 0));
  EXPECT_EQ(0, link.Receive(&byte, 0));
  EXPECT_EQ(-1, link.Send(nullptr, 1));
  EXPECT_EQ(-1, link.Receive(nullptr, 1));
  EXPECT_EQ(-1, link.Send(&byte, -1));
  EXPECT_EQ(-1, link.Receive(&byte, -1));
}

TEST_F(TavroIpStream, LargeTransfersArriveWhole) {
  std::vector<uint8_t> out(1 << 20);
  // The multiplier is odd, so the values repeat only every 256 bytes (7, 38, 69 and so on). A
  // lost, doubled or shifted piece shows up in the final comparison unless its shift is a multiple
  // of 256.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  // The peer needs its own thread here: a megabyte may not fit into the socket buffers, and Send
  // would then block for good with nobody reading. The thread takes in everything before it sends
  // anything back, so the two directions do not overlap.
  std::thread echo([&] {
    std::vector<uint8_t> buffer(out.size());
    size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = recv(peer, buffer.data() + got, buffer.size() - got, 0);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
    size_t sent = 0;
    while (sent < buffer.size()) {
      const ssize_t n = send(peer, buffer.data() + sent, buffer.size() - sent, 0);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  const int32_t size = static_cast<int32_t>(out.size());
  const int32_t sent = link.Send(out.data(), size);
  std::vector<uint8_t> in(out.size());
  const int32_t received = link.Receive(in.data(), size);
  // The join comes before the checks because the thread uses local variables of this test, and
  // destroying a thread that is still joinable ends the program.
  echo.join();
  EXPECT_EQ(size, sent);
  EXPECT_EQ(size, received);
  EXPECT_EQ(out, in);
}

TEST_F(TavroIpStream, PartialAnswerThenSilenceFailsAfterTheReceiveTimeOut) {
  const uint8_t two[2] = {0xAB, 0xCD};
  ASSERT_EQ(2, static_cast<int>(send(peer, two, 2, 0)));
  uint8_t in[4] = {};
  const auto start = std::chrono::steady_clock::now();
  // Two of the four bytes have arrived, yet the result is -1 and not 2: Receive delivers the whole
  // count or fails.
  EXPECT_EQ(-1, link.Receive(in, 4));
  EXPECT_LT(SecondsSince(start), 2.5);
  EXPECT_TRUE(link.IsConnected()) << "a failed receive does not close";
}

TEST(TavroIpTimeOut, ZeroSecondsStillBoundsEveryReceive) {
  // With 0 seconds the probe does not wait, so on loopback the connect may or may not
  // be made; once it is, a silent peer must not hold the receive for ever.
  Listener listener(64);
  CTavroIp link;
  bool connected = false;
  // A failed attempt can still leave connections in the listener's queue, and nobody accepts them.
  // The backlog of 64 leaves room for many such leftovers.
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
    connected = link.Connect("127.0.0.1", listener.port(), 0);
  }
  if (!connected) GTEST_SKIP() << "no connection without a probe wait on this machine";
  uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, link.Receive(&byte, 1));
  // To the socket API a receive time-out of zero means no limit at all, so this check would hang
  // if the link's 0 seconds reached the socket unchanged.
  EXPECT_LT(SecondsSince(start), 2.5);
}

TEST_F(TavroIpStream, PeerClosingFailsReceiveAndSendWithoutKillingTheHost) {
  close(peer);
  uint8_t in[4] = {};
  EXPECT_EQ(-1, link.Receive(in, 4));
  EXPECT_TRUE(link.IsConnected());
  // Writing to a connection the peer has closed fails (at the latest on the second try)
  // rather than raising a signal that would end the host program.
  std::vector<uint8_t> out(65536, 1);
  int32_t result = 0;
  // The first send may still succeed, because the kernel takes the data before the peer's reset
  // comes back. The loop stops at the first -1 and gives up after ten tries.
  for (int i = 0; i < 10 && result != -1; ++i) result = link.Send(out.data(), 65536);
  EXPECT_EQ(-1, result);
}

// ---- frames on the TCP route ----------------------------------------------------------

// Every byte the peer can read within a short wait.
testing::Bytes Drain(int fd) {
  testing::Bytes bytes;
  timeval wait{0, 200000};
  // The limit of 0.2 seconds applies to each recv, not to the whole loop, so reading goes on until
  // the line has been quiet that long. It stays set on the socket after the return.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  uint8_t buffer[512];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Silence, a close and an error all end the loop alike; the caller gets whatever came before.
    if (n <= 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

class TcpFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    reader = OpenReader("127.0.0.1", listener.port(), 0, 0, 1, nullptr);
    ASSERT_NE(nullptr, reader);
    peer = listener.AcceptAfterProbe();
    ASSERT_GE(peer, 0);
  }
  // TearDown also runs when SetUp stopped at a failed assertion; reader is then possibly still
  // null, which delete accepts.
  void TearDown() override { delete reader; }
  void Answer(const testing::Bytes& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(peer, bytes.data(), bytes.size(), 0));
  }
  Listener listener;
  CCardReader* reader = nullptr;
  int peer = -1;
};

TEST_F(TcpFrames, ExactlyTheFrameGoesOutAndTheAnswerComesBack) {
  for (size_t n : {0u, 54u, 55u, 247u, 290u}) {
    SCOPED_TRACE(n);
    testing::Bytes payload(n);
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(i ^ 0x5C);
    // A value other than 0, so the 0 expected below has to be written by the exchange itself.
    reader->errorCode = 1;
    ASSERT_TRUE(reader->SendFrame(0x0E, payload.data(), static_cast<int32_t>(n)));
    const testing::Bytes sent = Drain(peer);
    // A frame is its payload plus 10 bytes, so 54 gives 64 and 290 gives 300. Drain reads until
    // the line is quiet, so extra bytes at the end would make the size differ.
    ASSERT_EQ(n + 10, sent.size()) << "no padding on a byte stream";
    EXPECT_EQ(0, std::memcmp(sent.data(), reader->commandFrame, sent.size()));
    const testing::Command command = testing::DecodeCommand(sent);
    EXPECT_EQ(payload, command.payload);
    // The answer is encoded with the key taken from the command just decoded, so it has to be
    // built anew for each command.
    Answer(testing::EncodeAnswer(command.key, 0x30, 0, {0xAA, 0xBB}));
    ASSERT_TRUE(reader->ReceiveFrame(1000));
    EXPECT_EQ(0, reader->errorCode);
    EXPECT_EQ(0xAA, reader->answerFrame[4]);
    EXPECT_EQ(0x30, reader->sequence);
  }
}

struct TcpAnswerCase {
  const char* name;
  int kind;  // 0: length byte 0; 1: body shorter than announced; 2: peer closes
  int32_t errorCode;
};

TEST_F(TcpFrames, BrokenAnswersGiveReadAndEmptyCodes) {
  for (const TcpAnswerCase c : {TcpAnswerCase{"LengthZero", 0, 4},
                                TcpAnswerCase{"ShortBody", 1, 3},
                                TcpAnswerCase{"PeerCloses", 2, 3}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reader->SendFrame(0x0B, nullptr, 0));
    const testing::Command command = testing::DecodeCommand(Drain(peer));
    reader->errorCode = 1;
    if (c.kind == 0) Answer({0x00});
    if (c.kind == 1) {
      testing::Bytes cut = testing::EncodeAnswer(command.key, 1, 0, {1, 2, 3});
      cut.pop_back();
      Answer(cut);
    }
    if (c.kind == 2) shutdown(peer, SHUT_WR);
    EXPECT_FALSE(reader->ReceiveFrame(1000));
    EXPECT_EQ(c.errorCode, reader->errorCode);
  }
}

// Returns once the peer's socket has nothing left unacknowledged: what it sent is in the
// library's socket by then.
void WaitUntilDelivered(int fd) {
#if defined(__linux__)
  for (int i = 0; i < 200; ++i) {
    int unacknowledged = 0;
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#else
  (void)fd;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
#endif
}

// Bytes that reach the library between two commands: the next command still gets its own
// answer, whatever came before it.
enum class Before { kAnswerAfterItsTimeOut, kRestOfACutAnswer, kBytesSentUnasked };

struct BeforeCase {
  const char* name;
  Before before;
};

TEST_F(TcpFrames, EachCommandGetsItsOwnAnswerWhateverCameBefore) {
  for (const BeforeCase c : {BeforeCase{"AnswerAfterItsTimeOut", Before::kAnswerAfterItsTimeOut},
                             BeforeCase{"RestOfACutAnswer", Before::kRestOfACutAnswer},
                             BeforeCase{"BytesSentUnasked", Before::kBytesSentUnasked}}) {
    SCOPED_TRACE(c.name);
    testing::Bytes late;
    if (c.before == Before::kBytesSentUnasked) {
      late = {0x04, 0x11, 0x22, 0x33, 0x44};
    } else {
      ASSERT_TRUE(reader->SendFrame(0x0B, nullptr, 0));
      const testing::Command first = testing::DecodeCommand(Drain(peer));
      const testing::Bytes answer = testing::EncodeAnswer(first.key, 0x20, 0, {0xE1, 0xE2, 0xE3});
      const size_t inTime = c.before == Before::kRestOfACutAnswer ? answer.size() - 3 : 0;
      if (inTime > 0) Answer(testing::Bytes(answer.begin(), answer.begin() + inTime));
      EXPECT_FALSE(reader->ReceiveFrame(1000));
      EXPECT_EQ(3, reader->errorCode) << "no whole answer within the time-out";
      late.assign(answer.begin() + inTime, answer.end());
    }
    Answer(late);
    WaitUntilDelivered(peer);

    ASSERT_TRUE(reader->SendFrame(0x0B, nullptr, 0));
    const testing::Command second = testing::DecodeCommand(Drain(peer));
    Answer(testing::EncodeAnswer(second.key, 0x42, 0, {0xC1, 0xC2, 0xC3}));
    ASSERT_TRUE(reader->ReceiveFrame(1000)) << "error code " << reader->errorCode;
    EXPECT_EQ(0, reader->errorCode);
    EXPECT_EQ(0x42, reader->sequence);
    EXPECT_EQ(0, std::memcmp(reader->answerFrame + 4, "\xC1\xC2\xC3", 3));
  }
}

#if defined(KRDX_TEST_SIM_SERVERS)
// ---- KRDXOpenDevice over TCP ----------------------------------------------------------

TEST(OpenOverTcp, ClosedPortAndPortsOutsideTheRangeGiveNoHandle) {
  const int32_t port = ClosedPort();
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice("127.0.0.1", port, 0, 0, 1, nullptr));
  sim::ReaderSim simulator;
  sim::TcpServer server(simulator);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  EXPECT_EQ(KRDX_INVALID_HANDLE, KRDXOpenDevice("127.0.0.1", -server.Port(), 0, 0, 1, nullptr));
  // Cut to 16 bits this is the simulator's port: the open must not land there.
  EXPECT_EQ(KRDX_INVALID_HANDLE,
            KRDXOpenDevice("127.0.0.1", server.Port() + 65536, 0, 0, 1, nullptr));
}

TEST(OpenOverTcp, ZeroPortMeans12345) {
  sim::ReaderSim simulator;
  sim::TcpServer server(simulator);
  if (!server.Start("127.0.0.1", 12345)) GTEST_SKIP() << "port 12345 is taken on this machine";
  const KRDX_HANDLE handle = KRDXOpenDevice("127.0.0.1", 0, 0, 0, 0, nullptr);
  ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  EXPECT_EQ(1, KRDXBeep(handle, 5));
  // When no beep was recorded, value_or gives 0, which differs from 5 and fails the check.
  EXPECT_EQ(5, simulator.LastBeep().value_or(0));
  KRDXCloseDevice(handle);
}

// The krdx-sim program, started on any free port; stopped with SIGTERM.
class SimProgram {
 public:
  bool Start(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string program = std::string(KRDX_BINARY_DIR) + "/sim/krdx-sim";
      // The pointers refer to the characters of program and arguments, which stay alive in the
      // child until execv replaces it. execv needs the null pointer added at the end.
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
      // child copied from the test program, which would otherwise run or be written twice.
      _exit(127);
    }
    // While the parent held this writing end, the read below would never see the end of the pipe,
    // and a child that died without printing a line would hang the test.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos) return false;
    host_ = line.substr(0, colon);
    port_ = std::stoi(line.substr(colon + 1));
    return true;
  }
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once waitpid has reaped the child, the system may reuse its number, so it is cleared to keep
    // the destructor from signalling it.
    pid_ = -1;
    return status;
  }
  ~SimProgram() {
    if (pid_ > 0) Stop();
  }
  const std::string& host() const { return host_; }
  int32_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string host_;
  int32_t port_ = 0;
};

TEST(OpenOverTcp, HostProgramOpensTheSimulatorProgram) {
  SimProgram program;
  ASSERT_TRUE(program.Start({"--port", "0", "--card", "a", "--device-type", "0x7001",
                             "--device-serial", "0xA1B2C3D4"}));
  EXPECT_EQ("127.0.0.1", program.host());
  const KRDX_HANDLE handle = KRDXOpenDevice("127.0.0.1", program.port(), 0, 0, 2, nullptr);
  ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  EXPECT_EQ(0, KRDXGetErrorCode(handle));
  CardParamBlock block{};
  ASSERT_EQ(1, KRDXGetCardNo(handle, 0x26, &block));
  EXPECT_EQ(0x0004u, block.cardType);
  char text[32] = {};
  ASSERT_EQ(1, KRDXGetDeviceNo(handle, text, sizeof text));
  // The text carries both options given at the start as eight lower-case hex digits each: 0x7001
  // becomes 00007001 and 0xA1B2C3D4 becomes a1b2c3d4.
  EXPECT_STREQ("R4-U00007001a1b2c3d4", text);
  KRDXCloseDevice(handle);
  const int status = program.Stop();
  // WIFEXITED is false for a process killed by a signal, so the program has to catch SIGTERM and
  // return 0 by itself.
  EXPECT_TRUE(WIFEXITED(status)) << "stops cleanly on SIGTERM";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

#endif  // KRDX_TEST_SIM_SERVERS
#endif  // KRDX_TEST_LOOPBACK_PEERS

}  // namespace
}  // namespace krdx
