// The server link's message format against a raw TCP peer on loopback: exact bytes out,
// every length rule and the status-frame rule in.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "identity/ServerLink.h"
#include "platform/Clock.h"
#include "reader/CardReader.h"

namespace krdx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The few calls where Windows Sockets and BSD sockets differ.
#if defined(_WIN32)
using PeerSocket = SOCKET;
constexpr int kNoSignal = 0;  // Windows raises no signal on a closed peer
void ClosePeerSocket(PeerSocket s) { closesocket(s); }
// Windows needs WSAStartup before the first socket call and one WSACleanup for each successful
// start. Tying both to an object's lifetime keeps them paired.
struct SocketsUse {
  SocketsUse() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketsUse() { WSACleanup(); }
};
#else
using PeerSocket = int;
// Without this flag, a send to a link that has already closed would raise SIGPIPE and end the
// whole test process instead of returning an error.
constexpr int kNoSignal = MSG_NOSIGNAL;
void ClosePeerSocket(PeerSocket s) { close(s); }
// Nothing to start here; the empty type lets RawPeer declare the same member on both platforms.
struct SocketsUse {};
#endif

// A connection closed by the other side also counts as readable, and recv then returns 0, which
// Run() relies on. A timeout or an error gives false. The limit is split into seconds and
// microseconds: 200 ms becomes 0 and 200000.
bool ReadableWithin(PeerSocket s, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &limit) == 1;
}

// Accepts the link's connection (passing over its connect probe), sends `script`, and
// collects what the link sends until it closes.
class RawPeer {
 public:
  // The socket is already listening when the constructor returns, so a link may connect at once,
  // even before the thread reaches accept.
  explicit RawPeer(Bytes script) : script_(std::move(script)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the initialisation, which makes the system choose a free one.
    // getsockname then reads the chosen port back.
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Joining waits for Run() to end, and Run() ends when the link closes its connection. The link
  // must therefore be closed before the peer is destroyed, or the join would not return.
  ~RawPeer() {
    if (thread_.joinable()) thread_.join();
    ClosePeerSocket(listen_);
  }
  uint16_t port() const { return port_; }
  // What the link sent; waits for the link to close first.
  const Bytes& Received() {
    // Once the thread has been joined nothing writes to received_ any more, so it can be read
    // without a lock. Close the link before calling this, otherwise it blocks.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Run() {
    for (;;) {
      const PeerSocket fd = accept(listen_, nullptr, nullptr);
      if (fd == static_cast<PeerSocket>(-1)) return;
      char byte;
      // The probe closes at once without a byte; the real connection stays open.
      if (ReadableWithin(fd, 200) && recv(fd, &byte, 1, MSG_PEEK) == 0) {
        ClosePeerSocket(fd);
        continue;
      }
      // The script goes out without waiting for a request, so a receive test can call
      // receiveServerMessage straight away.
      if (!script_.empty()) {
        send(fd, reinterpret_cast<const char*>(script_.data()), static_cast<int>(script_.size()),
             kNoSignal);
      }
      char buffer[4096];
      int got;
      // Ends when the link closes (0) or on an error (negative). TCP may split a message over
      // several reads, so the pieces are appended.
      while ((got = static_cast<int>(recv(fd, buffer, sizeof buffer, 0))) > 0) {
        received_.insert(received_.end(), buffer, buffer + got);
      }
      ClosePeerSocket(fd);
      return;
    }
  }
  SocketsUse sockets_;  // first member: started before the listening socket is made
  Bytes script_;
  PeerSocket listen_ = static_cast<PeerSocket>(-1);
  uint16_t port_ = 0;
  std::thread thread_;
  Bytes received_;
};

// A server-to-library message: length, key, type, 3 reserved bytes, payload, masked.
Bytes Reply(uint8_t type, const Bytes& payload, const uint8_t (&key)[8]) {
  // The header takes 16 bytes: 4 of length, 8 of key, the type and 3 reserved. Replies carry no
  // card number, unlike the messages the link sends.
  Bytes m(16 + payload.size(), 0);
  const uint32_t length = static_cast<uint32_t>(m.size());
  // Lowest byte first, and the length counts itself: a payload of 300 gives 316, or 0x13C, stored
  // as 3C 01 00 00.
  for (int i = 0; i < 4; ++i) m[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(&m[4], key, 8);
  m[12] = type;
  std::copy(payload.begin(), payload.end(), m.begin() + 16);
  // Masking starts at the type byte with position 0, so the first payload byte, at 16, has
  // position 4. Length and key stay in clear because the receiver needs them first.
  for (size_t i = 0; 12 + i < m.size(); ++i) m[12 + i] ^= static_cast<uint8_t>(key[i % 8] ^ (i & 0xFF));
  return m;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The zero byte in the middle would expose code that treats the key as a C string and stops there.
constexpr uint8_t kKey[8] = {0x31, 0x61, 0x07, 0xF0, 0x00, 0x9C, 0x42, 0xEE};
constexpr uint8_t kZeroKey[8] = {};
constexpr uint8_t kNumber[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A library reader connected to its own scripted peer. The member order matters: the peer is built
// first, so its port is known when the link connects, and destroyed last. Closing the link in the
// destructor body comes before that and lets the peer's join return. Tests must check `connected`
// before using the link.
struct Linked {
  explicit Linked(Bytes script) : peer(std::move(script)), reader(std::make_unique<CCardReader>()) {
    connected = reader->serverLink.Connect("127.0.0.1", peer.port(), 1);
  }
  ~Linked() { reader->serverLink.Close(); }
  RawPeer peer;
  std::unique_ptr<CCardReader> reader;
  bool connected = false;
};

TEST(ServerLinkSend, MessageWithoutDataIs24BytesWithTheKeyInClear) {
  Linked link({});
  ASSERT_TRUE(link.connected);
  ASSERT_TRUE(link.reader->sendServerMessage(&link.reader->serverLink, MSG_QUERY_PSAM_STATUS,
                                             kZeroKey, kNumber, nullptr, 0));
  // The peer hands over its bytes only after the link has closed, so the close has to come before
  // Received().
  link.reader->serverLink.Close();
  // With an all-zero key only i mod 256 masks: the type at 12 goes out unchanged.
  const Bytes expected = {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          70, 1, 2, 3, 1 ^ 4, 2 ^ 5, 3 ^ 6, 4 ^ 7, 5 ^ 8, 6 ^ 9, 7 ^ 10, 8 ^ 11};
  EXPECT_EQ(link.peer.Received(), expected);
}

TEST(ServerLinkSend, DataFollowsTheCardNumberMaskedWithKeyAndPosition) {
  Linked link({});
  ASSERT_TRUE(link.connected);
  const uint8_t data[3] = {0x90, 0x00, 0xAB};
  ASSERT_TRUE(link.reader->sendServerMessage(&link.reader->serverLink, MSG_SECOND_FILE, kKey,
                                             kNumber, data, 3));
  link.reader->serverLink.Close();
  // 27 is the 24 bytes of a message without data plus 3. The data starts at body position 12,
  // after type, reserved bytes and card number, so its first byte goes out as 0x90 ^ kKey[4] ^ 12
  // = 0x9C.
  Bytes plain = {27, 0, 0, 0};
  plain.insert(plain.end(), kKey, kKey + 8);
  Bytes body = {MSG_SECOND_FILE, 0, 0, 0};
  body.insert(body.end(), kNumber, kNumber + 8);
  body.insert(body.end(), data, data + 3);
  for (size_t i = 0; i < body.size(); ++i) plain.push_back(static_cast<uint8_t>(body[i] ^ kKey[i % 8] ^ i));
  EXPECT_EQ(link.peer.Received(), plain);
}

TEST(ServerLinkSend, RefusesMissingPiecesAndOversizedData) {
  CCardReader reader;
  const uint8_t data[1] = {0};
  EXPECT_FALSE(reader.sendServerMessage(nullptr, 70, kKey, kNumber, nullptr, 0));
  EXPECT_FALSE(reader.sendServerMessage(&reader.serverLink, 70, nullptr, kNumber, nullptr, 0));
  EXPECT_FALSE(reader.sendServerMessage(&reader.serverLink, 70, kKey, nullptr, nullptr, 0));
  // A null data pointer is accepted with length 0, as the tests above show, but not with a length
  // of 1.
  EXPECT_FALSE(reader.sendServerMessage(&reader.serverLink, 70, kKey, kNumber, nullptr, 1));
  // 24 bytes plus 8169 of data make 8193, one more than 8192. The array holds a single byte, so
  // the length has to be refused before any data is copied.
  EXPECT_FALSE(reader.sendServerMessage(&reader.serverLink, 70, kKey, kNumber, data, 8192 - 23));
  EXPECT_FALSE(reader.sendServerMessage(&reader.serverLink, 70, kKey, kNumber, nullptr, 0))
      << "closed link";
}

uint32_t g_fakeNow = 0;
uint32_t FakeTicks() { return g_fakeNow += 1600; }  // every look is 1.6 s later

TEST(ServerLinkSend, WatchdogBetweenMaskingStepsFailsWithoutSending) {
  Linked link({});
  ASSERT_TRUE(link.connected);
  // The tick source is shared by the whole process, so each fake clock is installed just around
  // one send and taken out before the link is used for anything else.
  platform::SetTickSource(&FakeTicks);
  const bool sent = link.reader->sendServerMessage(&link.reader->serverLink, 70, kKey, kNumber,
                                                   nullptr, 0);
  platform::SetTickSource(nullptr);
  EXPECT_TRUE(sent) << "1.6 s between two steps is within the 3 s";
  g_fakeNow = 0;
  // One millisecond over the 3 s limit at each look, so the second look already finds the time
  // exceeded.
  platform::SetTickSource([]() -> uint32_t { return g_fakeNow += 3001; });
  const bool late = link.reader->sendServerMessage(&link.reader->serverLink, 70, kKey, kNumber,
                                                   nullptr, 0);
  platform::SetTickSource(nullptr);
  EXPECT_FALSE(late);
  link.reader->serverLink.Close();
  // The late call must give up before its first byte goes out; otherwise more than the 24 bytes of
  // the first message would arrive.
  EXPECT_EQ(link.peer.Received().size(), 24u) << "only the first message went out";
}

// One incoming message, the capacity it is received with, and the outcome.
struct ReceiveCase {
  const char* name;
  Bytes script;
  // The capacity is only what the library is told. The test's real buffer has 64 bytes, so a case
  // with a larger capacity must keep the payload it expects to be stored within 64.
  int32_t capacity;
  bool ok;
  // A refused status frame still reports its length: BadStatusFrame expects 11 together with ok =
  // false.
  int32_t payloadLength;  // when ok, or -1 for "not stored"
  // The buffer is filled with 0xEE beforehand, so an expected 0xEE means that this byte was not
  // written.
  Bytes payload;          // expected start of the caller's buffer
  Bytes leftOver;         // bytes the link must still be able to receive afterwards
};

// Just the length field, lowest byte first: 69 gives 45 00 00 00.
Bytes LengthOnly(uint32_t length) {
  return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
}

// This frame and the bad one differ in their last two bytes only. In both, the last byte is the
// XOR of the five before it: 04 ^ 90 = 94 here and 04 ^ 41 = 45 in the other.
const Bytes kGoodFrame = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x00, 0x00, 0x90, 0x94};
const Bytes kBadFrame = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x00, 0x00, 0x41, 0x45};
// Starts with the same six bytes as the frames above but has 05 as the seventh, so the status rule
// does not apply and the payload is accepted as it is.
const Bytes kOtherFrame = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x05, 0x01};

// The capacity is compared with the length minus its own 4 bytes: 16 + 52 = 68 leaves 64 and
// passes, 69 leaves 65 and is refused. A second limit holds whatever the capacity: 8197 leaves
// 8193 and fails even with 1 << 20. 0xFFFFFFF0 would be -16 as a signed number and must not pass
// as a small length. For status frames the first seven bytes decide: nine bytes of one are refused
// as cut short, while six are an ordinary payload.
const ReceiveCase kReceiveCases[] = {
    {"EmptyPayload", Reply(3, {}, kKey), 64, true, 0, {0xEE, 0xEE}, {}},
    {"CommandPayload", Reply(71, {0x00, 0x88, 0x00, 0x00}, kKey), 64, true, 4,
     {0x00, 0x88, 0x00, 0x00, 0xEE}, {}},
    {"LargestCommand", Reply(71, Bytes(52, 0x42), kKey), 64, true, 52, Bytes(52, 0x42), {}},
    {"CommandTooLong", Concat(LengthOnly(69), {9, 9}), 64, false, -1, {0xEE}, {9, 9}},
    {"LengthBelow16", Concat(LengthOnly(15), {7, 7}), 8192, false, -1, {0xEE}, {7, 7}},
    {"BodyAboveBuffer", Concat(LengthOnly(8197), {5}), 1 << 20, false, -1, {0xEE}, {5}},
    {"HugeLength", Concat(LengthOnly(0xFFFFFFF0u), {6}), 8192, false, -1, {0xEE}, {6}},
    {"GoodStatusFrame", Reply(0, kGoodFrame, kKey), 8192, true, 11, kGoodFrame, {}},
    {"BadStatusFrame", Reply(0, kBadFrame, kKey), 8192, false, 11, kBadFrame, {}},
    {"OtherFrameNotExamined", Reply(0, kOtherFrame, kKey), 8192, true, 8, kOtherFrame, {}},
    {"StatusFrameCutShort", Reply(0, Bytes(kGoodFrame.begin(), kGoodFrame.begin() + 9), kKey), 8192,
     false, 9, Bytes(kGoodFrame.begin(), kGoodFrame.begin() + 9), {}},
    {"ShortPrefixIsNoFrame", Reply(0, Bytes(kGoodFrame.begin(), kGoodFrame.begin() + 6), kKey),
     8192, true, 6, Bytes(kGoodFrame.begin(), kGoodFrame.begin() + 6), {}},
};

class ServerLinkReceive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ServerLinkReceive, AppliesTheLengthAndStatusFrameRules) {
  const ReceiveCase& c = GetParam();
  Linked link(c.script);
  ASSERT_TRUE(link.connected);
  uint8_t buffer[64];
  std::memset(buffer, 0xEE, sizeof buffer);
  int32_t type = -1;
  // Goes in as the capacity and comes back as the payload length. When the message is refused by
  // its length, the capacity must still be there.
  int32_t length = c.capacity;
  const bool ok = link.reader->receiveServerMessage(&link.reader->serverLink, &type, buffer, &length);
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(length, c.payloadLength >= 0 ? c.payloadLength : c.capacity);
  EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), buffer));
  if (!c.leftOver.empty()) {
    // Nothing of the body was read before the length was refused.
    Bytes rest(c.leftOver.size());
    // Reading the leftover bytes shows that only the four length bytes were taken and that the
    // refusal did not close the link.
    EXPECT_EQ(link.reader->serverLink.Receive(rest.data(), static_cast<int32_t>(rest.size())),
              static_cast<int32_t>(rest.size()));
    EXPECT_EQ(rest, c.leftOver);
  }
  link.reader->serverLink.Close();
}

INSTANTIATE_TEST_SUITE_P(Rules, ServerLinkReceive, ::testing::ValuesIn(kReceiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerLinkReceiveInPlace, PayloadMovesToTheStartOfTheServerBufferWithItsType) {
  // 300 bytes carry the mask position past 255, so unmasking has to wrap. The changing pattern
  // makes a payload stored at the wrong offset show up.
  Bytes payload(300);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  Linked link(Reply(0x91, payload, kKey));
  ASSERT_TRUE(link.connected);
  int32_t type = 0;
  int32_t length = kServerBufferSize;
  ASSERT_TRUE(link.reader->receiveServerMessage(&link.reader->serverLink, &type,
                                                link.reader->serverBuffer, &length));
  EXPECT_EQ(type, 0x91);  // widened without sign
  EXPECT_EQ(length, 300);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), link.reader->serverBuffer));
  link.reader->serverLink.Close();
}

TEST(ServerLinkReceiveArguments, RefusesMissingBufferOrZeroCapacity) {
  CCardReader reader;
  uint8_t buffer[4];
  int32_t type = 0;
  int32_t zero = 0;
  int32_t some = 4;
  EXPECT_FALSE(reader.receiveServerMessage(nullptr, &type, buffer, &some));
  EXPECT_FALSE(reader.receiveServerMessage(&reader.serverLink, &type, nullptr, &some));
  EXPECT_FALSE(reader.receiveServerMessage(&reader.serverLink, &type, buffer, &zero));
  // The arguments are all valid this time; the call fails because the link was never connected.
  EXPECT_FALSE(reader.receiveServerMessage(&reader.serverLink, &type, buffer, &some)) << "closed";
}

TEST(ServerLinkMask, MaskingTwiceGivesTheMessageBack) {
  Bytes message(40);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 13 + 5);
  const Bytes original = message;
  MaskServerMessage(message.data(), 40, kKey);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 12, message.begin()));
  // Guards against a mask that does nothing, which would pass the comparison after the second call
  // as well.
  EXPECT_NE(message, original);
  MaskServerMessage(message.data(), 40, kKey);
  EXPECT_EQ(message, original);
}

// With a zero message and a zero key the output is the position part of the mask itself: 255 is
// followed by 0 and 1, not by a carry.
TEST(ServerLinkMask, PositionWrapsAt256) {
  Bytes message(12 + 300, 0);
  MaskServerMessage(message.data(), static_cast<int32_t>(message.size()), kZeroKey);
  EXPECT_EQ(message[12 + 255], 255);
  EXPECT_EQ(message[12 + 256], 0);
  EXPECT_EQ(message[12 + 257], 1);
}

TEST(ServerLinkKeys, EachKeyCountsOnceAndIsHexadecimalText) {
  for (int round = 0; round < 50; ++round) {
    const uint32_t before = MaskKeyCounter();
    // Exactly eight characters with no room for a terminating zero, so newMaskKey must not write
    // one.
    uint8_t key[8];
    newMaskKey(key);
    EXPECT_EQ(MaskKeyCounter(), before + 1);
    for (uint8_t c : key) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << int(c);
  }
}

}  // namespace
}  // namespace krdx::test
