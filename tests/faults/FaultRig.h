// Links that fail while an identity read or a card exchange is under way: the reader
// simulator with an identity card, the security-module server simulator, and a library
// handle on the reader by the host's pipe, by TCP, or on a reader at a given port (a
// krdx-sim process). A relay can stand between the library and either peer to hand the
// peer's bytes on one at a time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"
#include "sim/TransferAdapter.h"
#include "sim/identity/IdCard.h"
#include "sim/server/SamServer.h"

namespace krdx::faults {

// The identity callback: counts its calls and runs `onCall` (when set) inside each one
// with the call's number, 1 for the first.
struct Callback {
  static std::atomic<int> calls;
  static std::function<void(int)> onCall;
  static int32_t KRDX_CALL Function(int32_t, int32_t, int32_t, int32_t) {
    const int number = ++calls;
    if (onCall) onCall(number);
    return 0;
  }
  static void Reset() {
    calls = 0;
    onCall = nullptr;
  }
};

// A TCP relay on loopback: accepts the library's connections and joins each to a new
// connection to `targetPort`. Bytes to the target go on as they come; bytes from the
// target go back one per send with a short pause, so the library receives them singly.
class ByteRelay {
 public:
  explicit ByteRelay(uint16_t targetPort);
  ~ByteRelay();
  ByteRelay(const ByteRelay&) = delete;
  ByteRelay& operator=(const ByteRelay&) = delete;
  uint16_t Port() const { return port_; }
  // Bytes handed back to the library so far, and the sends that carried them.
  size_t BytesBack() const { return bytesBack_; }
  size_t SendsBack() const { return sendsBack_; }

 private:
  void Run();
  void Join(int client, int target);

  uint16_t targetPort_;
  uint16_t port_ = 0;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<size_t> bytesBack_{0};
  std::atomic<size_t> sendsBack_{0};
  std::thread thread_;
};

enum class ReaderRoute { kPipe, kTcp, kExternal };

class FaultRig {
 public:
  struct Options {
    ReaderRoute route = ReaderRoute::kPipe;
    uint16_t externalReaderPort = 0;  // kExternal
    sim::SamServerSettings server;
    bool relayReader = false;  // TCP route: the reader's bytes come back one at a time
    bool relayServer = false;  // the server's bytes come back one at a time
    int32_t readerLinkTimeout = 1;
  };

  explicit FaultRig(Options options);
  FaultRig() : FaultRig(Options{}) {}
  ~FaultRig();

  // The identity read with the given time-out (seconds) on the rig's server.
  int32_t Read(int32_t timeoutSeconds = 1);
  int32_t Code() const { return KRDXGetTwoIdErrorCode(handle_); }
  KRDX_HANDLE handle() const { return handle_; }

  // Closes the simulator's TCP connections to the library (TCP route).
  void StopReaderServer() { tcp_.Stop(); }

  sim::ReaderSim& reader() { return reader_; }
  sim::IdCard& card() { return *card_; }
  sim::SamServer& server() { return server_; }
  sim::TransferAdapter& adapter() { return adapter_; }
  IdentityResult& result() { return *result_; }
  ByteRelay* readerRelay() { return readerRelay_.get(); }
  ByteRelay* serverRelay() { return serverRelay_.get(); }

 private:
  sim::ReaderSim reader_;
  std::shared_ptr<sim::IdCard> card_;
  sim::SamServer server_;
  sim::TransferAdapter adapter_;
  sim::TcpServer tcp_;
  std::unique_ptr<ByteRelay> readerRelay_;
  std::unique_ptr<ByteRelay> serverRelay_;
  uint16_t serverPort_ = 0;
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
  std::unique_ptr<IdentityResult> result_;
};

// What the record holds after a read.
enum class RecordState {
  kUntouched,  // as the caller passed it (failed before the main exchange)
  kZero,       // cleared, no final data came (failed after the clear)
  kFilled,     // text and photo from the final data
};
void ExpectRecord(const IdentityResult& result, const IdentityResult& before, RecordState state);

// Milliseconds taken by `call`.
inline int64_t MillisecondsOf(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace krdx::faults
