// A reader simulator with an identity card, a security-module server on loopback and a
// library handle on the reader, by the transfer-function route or over TCP.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"
#include "sim/TransferAdapter.h"
#include "sim/identity/IdCard.h"
#include "sim/server/SamServer.h"

namespace krdx::test {

enum class Route { kTransfer, kTcp };

// Counts the identity callback's calls; `onCall`, when set, runs inside each call with
// the call's number (1 for the first).
struct CallbackProbe {
  static std::atomic<int> calls;
  static void (*onCall)(int number);
  static int32_t KRDX_CALL Callback(int32_t a, int32_t b, int32_t c, int32_t d) {
    const int number = ++calls;
    if (a != 0 || b != 0 || c != 0 || d != 0) nonZeroArguments = true;
    if (onCall != nullptr) onCall(number);
    return 0;
  }
  static bool nonZeroArguments;
  static void Reset() {
    calls = 0;
    onCall = nullptr;
    nonZeroArguments = false;
  }
};

class IdentityRig {
 public:
  explicit IdentityRig(sim::IdCardSettings card = {}, sim::SamServerSettings server = {},
                       Route route = Route::kTransfer)
      : card_(std::make_shared<sim::IdCard>(std::move(card))),
        server_(server),
        adapter_(reader_),
        tcp_(reader_) {
    reader_.PlaceCard(card_);
    server_.Start("127.0.0.1", 0);
    if (route == Route::kTransfer) {
      handle_ = adapter_.Open();
    } else {
      tcp_.Start("127.0.0.1", 0);
      handle_ = KRDXOpenDevice("127.0.0.1", tcp_.Port(), 0, 0, 2, nullptr);
    }
    CallbackProbe::Reset();
    KRDXSetIdCallBack(handle_, &CallbackProbe::Callback);
    std::memset(&result_, 0, sizeof result_);
  }
  ~IdentityRig() {
    if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
    tcp_.Stop();
    server_.Stop();
    CallbackProbe::Reset();
  }

  int32_t Read(int32_t timeoutSeconds = 1) { return ReadAt("127.0.0.1", server_.Port(), timeoutSeconds); }
  int32_t ReadAt(const char* address, int32_t port, int32_t timeoutSeconds = 1) {
    const int32_t result =
        KRDXGetTwoIdInfoByPsamServer(handle_, address, port, &result_, timeoutSeconds);
    // The last messages of a failed read may still be on their way through the server.
    server_.WaitUntilIdle(2000);
    return result;
  }
  int32_t Code() const { return KRDXGetTwoIdErrorCode(handle_); }

  // Server messages of one type, oldest first.
  std::vector<sim::SamMessage> MessagesOfType(uint8_t type) const {
    std::vector<sim::SamMessage> out;
    for (const sim::SamMessage& m : server_.Received()) {
      if (m.type == type) out.push_back(m);
    }
    return out;
  }
  // The server logs a message that gets no reply on its own time: waits (at most 2 s) until
  // it has logged `count` of them.
  size_t WaitForMessages(size_t count) const {
    for (int i = 0; i < 200 && server_.Received().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_.Received().size();
  }
  std::vector<uint8_t> MessageTypes() const {
    std::vector<uint8_t> out;
    for (const sim::SamMessage& m : server_.Received()) out.push_back(m.type);
    return out;
  }

  sim::ReaderSim& reader() { return reader_; }
  sim::IdCard& card() { return *card_; }
  sim::SamServer& server() { return server_; }
  IdentityResult& result() { return result_; }
  KRDX_HANDLE handle() const { return handle_; }

 private:
  sim::ReaderSim reader_;
  std::shared_ptr<sim::IdCard> card_;
  sim::SamServer server_;
  sim::TransferAdapter adapter_;
  sim::TcpServer tcp_;
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
  IdentityResult result_;
};

inline bool AllZero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace krdx::test
