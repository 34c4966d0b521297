/*
 * Builds a test bench in one process: a simulated reader with an identity card, a server for the
 * identity read, and a device handle opened by the chosen route. A relay can be put in front of
 * the server or the TCP reader; it passes requests on as they come but returns answers one byte at
 * a time, so the host has to cope with split input. A read goes through the handle to the server
 * port, or to its relay if there is one. ExpectRecord then judges the result record by comparing
 * it with a copy from before the call.
 */
#include "tests/faults/FaultRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/Loopback.h"

namespace krdx::faults {

// The callback is installed as a plain function without an object, so its count and hook are
// static and shared by all rigs in the process. A rig resets them when it is set up and when it
// ends.
std::atomic<int> Callback::calls{0};
std::function<void(int)> Callback::onCall;

namespace {

// Pause between two single bytes, long enough for each to travel in a segment of its own.
constexpr useconds_t kBytePauseMicroseconds = 200;

using testsupport::ConnectLoopback;
using testsupport::SendAll;

}  // namespace

ByteRelay::ByteRelay(uint16_t targetPort) : targetPort_(targetPort) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listen_, 8), 0);
  // The socket was bound to port 0, so the system chose the port and it has to be asked for here.
  socklen_t size = sizeof address;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  EXPECT_EQ(pipe2(wake_, O_CLOEXEC), 0);
  // Started last, because Run uses the listening socket and the wake pipe at once.
  thread_ = std::thread([this] { Run(); });
}

// The byte in the pipe is never read, so it ends both loops: Join returns on it, and then Run sees
// it at its next poll. The descriptors are closed only after the thread has ended.
ByteRelay::~ByteRelay() {
  const char byte = 1;
  (void)!write(wake_[1], &byte, 1);
  thread_.join();
  close(listen_);
  close(wake_[0]);
  close(wake_[1]);
}

// Serves one connection at a time; further clients wait in the listen queue. If the target can't
// be reached, the client is simply closed.
void ByteRelay::Run() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) return;
    if (p[1].revents != 0) return;
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int target = ConnectLoopback(targetPort_);
    if (target >= 0) {
      const int on = 1;
      // Without this TCP could gather the single bytes into larger segments and undo the
      // splitting.
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      setsockopt(target, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      Join(client, target);
      close(target);
    }
    close(client);
  }
}

// Returns when either side closes or fails, or on the wake byte; Run then closes both sockets.
void ByteRelay::Join(int client, int target) {
  uint8_t buffer[4096];
  for (;;) {
    pollfd p[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 3, -1) < 0 || p[2].revents != 0) return;
    if (p[0].revents != 0) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(target, buffer, static_cast<size_t>(n))) return;
    }
    if (p[1].revents != 0) {
      const ssize_t n = recv(target, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      // The wake pipe is not looked at during this loop, so a full buffer of 4096 bytes can hold
      // up the shutdown for at least 0.8 seconds.
      for (ssize_t i = 0; i < n; ++i) {
        if (!SendAll(client, buffer + i, 1)) return;
        ++bytesBack_;
        ++sendsBack_;
        usleep(kBytePauseMicroseconds);
      }
    }
  }
}

FaultRig::FaultRig(Options options)
    : card_(std::make_shared<sim::IdCard>()),
      server_(options.server),
      adapter_(reader_),
      tcp_(reader_),
      result_(std::make_unique<IdentityResult>()) {
  reader_.PlaceCard(card_);
  EXPECT_TRUE(server_.Start("127.0.0.1", 0));
  serverPort_ = server_.Port();
  if (options.relayServer) {
    serverRelay_ = std::make_unique<ByteRelay>(server_.Port());
    serverPort_ = serverRelay_->Port();
  }
  switch (options.route) {
    case ReaderRoute::kPipe:
      handle_ = adapter_.Open(options.readerLinkTimeout);
      break;
    case ReaderRoute::kTcp: {
      EXPECT_TRUE(tcp_.Start("127.0.0.1", 0));
      uint16_t port = tcp_.Port();
      if (options.relayReader) {
        readerRelay_ = std::make_unique<ByteRelay>(port);
        port = readerRelay_->Port();
      }
      handle_ = KRDXOpenDevice("127.0.0.1", port, 0, 0, options.readerLinkTimeout, nullptr);
      break;
    }
    case ReaderRoute::kExternal:
      // Here the handle leads to a reader the test supplies on its own port; the rig's own reader_
      // is not connected to it.
      handle_ = KRDXOpenDevice("127.0.0.1", options.externalReaderPort, 0, 0,
                               options.readerLinkTimeout, nullptr);
      break;
  }
  EXPECT_NE(handle_, KRDX_INVALID_HANDLE);
  Callback::Reset();
  KRDXSetIdCallBack(handle_, &Callback::Function);
  // A nonzero fill lets ExpectRecord tell a record nobody touched from one that was zeroed.
  std::memset(result_.get(), 0xA5, sizeof *result_);
}

// The handle goes first, while its peers still run. Each relay is then ended before the server it
// forwards to.
FaultRig::~FaultRig() {
  if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
  readerRelay_.reset();
  tcp_.Stop();
  serverRelay_.reset();
  server_.Stop();
  Callback::Reset();
}

int32_t FaultRig::Read(int32_t timeoutSeconds) {
  return KRDXGetTwoIdInfoByPsamServer(handle_, "127.0.0.1", serverPort_, result_.get(),
                                      timeoutSeconds);
}

void ExpectRecord(const IdentityResult& result, const IdentityResult& before, RecordState state) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&result);
  size_t nonZero = 0;
  for (size_t i = 0; i < sizeof result; ++i) nonZero += bytes[i] != 0;
  switch (state) {
    case RecordState::kUntouched:
      EXPECT_EQ(std::memcmp(&result, &before, sizeof result), 0) << "record changed";
      break;
    case RecordState::kZero:
      EXPECT_EQ(nonZero, 0u) << "record not all zero";
      break;
    case RecordState::kFilled: {
      EXPECT_FALSE(result.cardText[0] == 0 && result.cardText[1] == 0);
      // 1024 bytes is the size of cardPhoto and of reserved2, and more than reserved1 has, so one
      // array serves all three comparisons.
      const uint8_t zeros[1024] = {};
      EXPECT_NE(std::memcmp(result.cardPhoto, zeros, sizeof result.cardPhoto), 0);
      EXPECT_EQ(std::memcmp(result.reserved1, zeros, sizeof result.reserved1), 0);
      EXPECT_EQ(std::memcmp(result.reserved2, zeros, sizeof result.reserved2), 0);
      EXPECT_GT(result.jpegLength, 0);
      break;
    }
  }
}

}  // namespace krdx::faults
