// The server link and the identity read on whatever the security-module server sends.
// The reader is the simulator with an identity card behind the host's pipe (in process);
// the server is a loopback peer that plays the input back (see ServerScript.h). A fresh
// card per run gives the same challenges every time, so that a recorded exchange (the
// seeds from identity_seeds) replays through the whole read. The card's answers can be
// spoilt too (see CardFault).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ServerScript.h"
#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "sim/identity/IdCard.h"

namespace {

using krdx::fuzz::Bytes;

int g_listen = -1;
uint16_t g_port = 0;

int32_t KRDX_CALL CountingCallback(int32_t, int32_t, int32_t, int32_t) { return 0; }

// A first byte with its top bit set (no script entry uses those bits) brings a card fault
// in the next 8 bytes, so that the card's answers to the read vary as well: which command
// and where, what the card does instead, how often.
constexpr uint8_t kCardFaultFlag = 0x80;
constexpr size_t kCardFaultBytes = 9;

krdx::sim::IdCardFault CardFault(const uint8_t* p) {
  static constexpr uint8_t kIns[] = {0x36, 0x84, 0xA4, 0xB0, 0x88, 0x82};
  static constexpr int kFiles[] = {-1, 0x6002, 0x6011, 0x6012, 0x6013, 0x6021};
  krdx::sim::IdCardFault f;
  f.ins = kIns[p[1] % std::size(kIns)];
  f.file = kFiles[p[2] % std::size(kFiles)];
  f.offset = p[3] < 128 ? -1 : (p[3] % 13) * 80;
  f.skip = p[4] % 4;
  f.times = (p[4] & 0x80) != 0 ? -1 : 1;
  f.action = static_cast<krdx::sim::IdCardFault::Action>(p[5] % 4);
  f.statusWord = static_cast<uint16_t>(p[6] << 8 | p[7]);
  f.answerLength = p[8];
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_listen = krdx::fuzz::ListenLoopback(&g_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_listen < 0) return 0;
  const bool cardFault = size >= kCardFaultBytes && (data[0] & kCardFaultFlag) != 0;
  const size_t skip = cardFault ? kCardFaultBytes : 0;
  const std::vector<Bytes> connections = krdx::fuzz::ParseServerScript(data + skip, size - skip);
  std::atomic<size_t> next{0};
  krdx::fuzz::LoopbackPeer peer(g_listen, [&](int fd) {
    // A connection that never sends (the link's reachability probe) gets nothing.
    if (krdx::fuzz::ReadSome(fd, 2000).empty()) return;
    const size_t index = next++;
    if (index < connections.size()) {
      krdx::fuzz::SendAll(fd, connections[index].data(), connections[index].size());
    }
    shutdown(fd, SHUT_WR);
    while (!krdx::fuzz::ReadSome(fd, 2000).empty()) {
    }
  });

  krdx::sim::ReaderSim reader;
  reader.SetLogLimit(0);
  auto card = std::make_shared<krdx::sim::IdCard>();
  if (cardFault) card->AddFault(CardFault(data));
  reader.PlaceCard(card);
  krdx::sim::TransferAdapter adapter(reader);
  const KRDX_HANDLE handle = adapter.Open();
  if (handle != KRDX_INVALID_HANDLE) {
    KRDXSetIdCallBack(handle, &CountingCallback);
    auto result = std::make_unique<IdentityResult>();
    std::memset(result.get(), 0xA5, sizeof *result);
    const int32_t ok = KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", g_port, result.get(), 1);
    const int32_t code = KRDXGetTwoIdErrorCode(handle);
    if (std::getenv("KRDX_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "read %d code %d\n", ok, code);
    if (ok != 0 && ok != 1) __builtin_trap();
    if (ok == 1 && code != 0) __builtin_trap();  // success must not carry a failure code
    // A read that failed in the card's preparation leaves the caller's pattern in place.
    if (ok == 1 && (result->jpegLength < 0 ||
                    result->jpegLength > static_cast<int32_t>(sizeof result->jpegImage))) {
      __builtin_trap();
    }
    KRDXCloseDevice(handle);
  }
  peer.Stop();
  return 0;
}
