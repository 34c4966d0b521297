// The server link and the identity read on whatever the security-module server sends.
// The reader is the simulator with an identity card behind the host's pipe (in process);
// the server is a loopback peer that plays the input back (see ServerScript.h). A fresh
// card per run gives the same challenges every time, so that a recorded exchange (the
// seeds from identity_seeds) replays through the whole read.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_listen = krdx::fuzz::ListenLoopback(&g_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_listen < 0) return 0;
  const std::vector<Bytes> connections = krdx::fuzz::ParseServerScript(data, size);
  std::atomic<size_t> next{0};
  krdx::fuzz::LoopbackPeer peer(g_listen, [&](int fd) {
    // A connection that never sends (the link's reachability probe) gets nothing.
    if (krdx::fuzz::ReadSome(fd, 2000).empty()) return;
    const size_t index = next++;
    if (index < connections.size()) {
      krdx::fuzz::WriteAll(fd, connections[index].data(), connections[index].size());
    }
    shutdown(fd, SHUT_WR);
    while (!krdx::fuzz::ReadSome(fd, 2000).empty()) {
    }
  });

  krdx::sim::ReaderSim reader;
  reader.SetLogLimit(0);
  reader.PlaceCard(std::make_shared<krdx::sim::IdCard>());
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
    if (result->jpegLength < 0 || result->jpegLength > static_cast<int32_t>(sizeof result->jpegImage)) {
      __builtin_trap();
    }
    KRDXCloseDevice(handle);
  }
  peer.Stop();
  return 0;
}
