// Complete card-command round trips through the library and the reader simulator: over
// the host's transfer function in process (no sockets) and over TCP on loopback. Each
// iteration is one export call: command frame built, masked and sent, the simulator's
// answer received, checked, unmasked and copied into the caller's record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#if !defined(_WIN32)
#include "sim/StreamServer.h"  // the simulator serves TCP on POSIX only
#define KRDX_BENCH_TCP 1
#endif
#include "sim/TransferAdapter.h"
#include "sim/cards/TypeACard.h"

namespace {

using krdx::sim::Bytes;

// A card answering command 14 with a reply of a set length.
class EchoCard : public krdx::sim::TypeACard {
 public:
  explicit EchoCard(size_t replyBytes)
      : TypeACard(0x0004, {0x11, 0x22, 0x33, 0x44}, 0x20), reply_(replyBytes, 0x5A) {}
  bool Transfer(const Bytes&, Bytes& out) override {
    out = reply_;
    return true;
  }

 private:
  Bytes reply_;
};

enum class Route { kPipe, kTcp };

class Bench {
 public:
  Bench(Route route, size_t replyBytes) : adapter_(sim_) {
    sim_.PlaceCard(std::make_shared<EchoCard>(replyBytes));
    if (route == Route::kPipe) {
      handle_ = adapter_.Open();
      return;
    }
#if defined(KRDX_BENCH_TCP)
    if (tcp_.Start("127.0.0.1", 0)) {
      handle_ = KRDXOpenDevice("127.0.0.1", tcp_.Port(), 0, 0, 2, nullptr);
    }
#endif
  }
  ~Bench() {
    if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
  }
  KRDX_HANDLE handle() const { return handle_; }
  // The simulator keeps a log of every command; clear it now and then so that a long
  // run measures the link, not the log's growth.
  void TrimLog() { sim_.ClearLog(); }

 private:
  krdx::sim::ReaderSim sim_;
  krdx::sim::TransferAdapter adapter_;
#if defined(KRDX_BENCH_TCP)
  krdx::sim::TcpServer tcp_{sim_};  // stops in its destructor, after the reader closed
#endif
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
};

// Bytes on the wire of one exchange: command frame (payload + 10) and answer (data + 5).
int64_t WireBytes(int64_t payload, int64_t answerData) { return payload + 10 + answerData + 5; }

void RunCardTransfer(benchmark::State& state, Route route) {
  const size_t commandBytes = static_cast<size_t>(state.range(0));
  const size_t replyBytes = static_cast<size_t>(state.range(1));
  Bench bench(route, replyBytes);
  if (bench.handle() == KRDX_INVALID_HANDLE) {
    state.SkipWithError("no reader");
    return;
  }
  CardParamBlock block{};
  int64_t trips = 0;
  for (auto _ : state) {
    block.dataLength = static_cast<int32_t>(commandBytes);
    block.longCommandLength = 0;
    if (KRDXSendCpuCommand(bench.handle(), 0x07, &block) != 1) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(block.response[0]);
    if (++trips % 4096 == 0) bench.TrimLog();
  }
  const int64_t perTrip = WireBytes(static_cast<int64_t>(commandBytes) + 2,
                                    static_cast<int64_t>(replyBytes));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * perTrip);
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RunGetCardNo(benchmark::State& state, Route route) {
  Bench bench(route, 2);
  if (bench.handle() == KRDX_INVALID_HANDLE) {
    state.SkipWithError("no reader");
    return;
  }
  CardParamBlock block{};
  int64_t trips = 0;
  for (auto _ : state) {
    std::memset(&block, 0, sizeof block);
    if (KRDXGetCardNo(bench.handle(), 0x26, &block) != 1) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(block.uid[0]);
    if (++trips % 4096 == 0) bench.TrimLog();
  }
  // Request (1 byte, ATQA 2), anticollision (0, UID 4), select (4, SAK 1).
  const int64_t perCall = WireBytes(1, 2) + WireBytes(0, 4) + WireBytes(4, 1);
  state.SetItemsProcessed(state.iterations() * 3);
  state.SetBytesProcessed(state.iterations() * perCall);
  state.counters["round_trips"] = benchmark::Counter(static_cast<double>(state.iterations() * 3),
                                                     benchmark::Counter::kIsRate);
}

void BM_CardTransferPipe(benchmark::State& state) { RunCardTransfer(state, Route::kPipe); }
void BM_GetCardNoPipe(benchmark::State& state) { RunGetCardNo(state, Route::kPipe); }
#if defined(KRDX_BENCH_TCP)
void BM_CardTransferTcp(benchmark::State& state) { RunCardTransfer(state, Route::kTcp); }
void BM_GetCardNoTcp(benchmark::State& state) { RunGetCardNo(state, Route::kTcp); }
#endif

// (command bytes in data, answer bytes): a tiny APDU, a mid-size one, the largest short
// form with the largest answer the reader can send.
#define KRDX_SIZES Args({5, 2})->Args({16, 64})->Args({64, 251})

BENCHMARK(BM_CardTransferPipe)->KRDX_SIZES;
BENCHMARK(BM_GetCardNoPipe);
#if defined(KRDX_BENCH_TCP)
// Each answer over TCP is read after the link's 10 ms pause, which bounds this route.
BENCHMARK(BM_CardTransferTcp)->KRDX_SIZES->UseRealTime();
BENCHMARK(BM_GetCardNoTcp)->UseRealTime();
#endif

}  // namespace
