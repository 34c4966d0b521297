// A whole identity read against the simulated reader and security-module server on
// loopback, split into the library's own CPU time and the time spent waiting.
//
// Counters, per read:
//   lib_cpu_ms   CPU time of the calling thread (the library runs only there, user and
//                system time of its own socket calls included)
//   wait_ms      wall time minus lib_cpu_ms: the link's pauses and the peers
//   pause_ms     of that, the reader link's fixed 10 ms before each answer (TCP only)
//   peer_cpu_ms  CPU time of the simulator threads (reader, card, server)
//   frames       reader commands per read
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>

#include "krdxReadCardDriver.h"
#include "photo/PhotoPipeline.h"
#include "sim/ReaderSim.h"
#include "sim/StreamServer.h"
#include "sim/TransferAdapter.h"
#include "sim/identity/IdCard.h"
#include "sim/server/SamServer.h"

namespace {

constexpr double kReaderPauseMs = 10.0;  // the TCP link waits this long before each answer

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double WallMs() { return CpuMs(CLOCK_MONOTONIC); }

void RunReads(benchmark::State& state, bool overTcp) {
  krdx::sim::ReaderSim reader;
  reader.PlaceCard(std::make_shared<krdx::sim::IdCard>());
  krdx::sim::SamServer server;
  server.Start("127.0.0.1", 0);
  krdx::sim::TcpServer tcp(reader);
  krdx::sim::TransferAdapter adapter(reader);
  KRDX_HANDLE handle = KRDX_INVALID_HANDLE;
  if (overTcp) {
    tcp.Start("127.0.0.1", 0);
    handle = KRDXOpenDevice("127.0.0.1", tcp.Port(), 0, 0, 2, nullptr);
  } else {
    handle = adapter.Open();
  }
  if (handle == KRDX_INVALID_HANDLE) {
    state.SkipWithError("no reader");
    return;
  }
  IdentityResult result;
  double wall = 0, libCpu = 0, processCpu = 0, frames = 0;
  for (auto _ : state) {
    reader.ClearLog();
    server.ClearLog();
    const double w0 = WallMs();
    const double t0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double p0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const int32_t ok = KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", server.Port(), &result, 2);
    libCpu += CpuMs(CLOCK_THREAD_CPUTIME_ID) - t0;
    processCpu += CpuMs(CLOCK_PROCESS_CPUTIME_ID) - p0;
    wall += WallMs() - w0;
    if (ok != 1) {
      state.SkipWithError("read failed");
      break;
    }
    frames += static_cast<double>(reader.Log().size());
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["wall_ms"] = wall / n;
    state.counters["lib_cpu_ms"] = libCpu / n;
    state.counters["wait_ms"] = (wall - libCpu) / n;
    state.counters["pause_ms"] = overTcp ? frames / n * kReaderPauseMs : 0.0;
    state.counters["peer_cpu_ms"] = (processCpu - libCpu) / n;
    state.counters["frames"] = frames / n;
  }
  KRDXCloseDevice(handle);
  tcp.Stop();
  server.Stop();
}

void BM_IdentityReadTcp(benchmark::State& state) { RunReads(state, true); }
void BM_IdentityReadTransferFunction(benchmark::State& state) { RunReads(state, false); }

// The photo step alone (decode and JPEG), the share of lib_cpu_ms that is not the relay.
void BM_PhotoStepOfTheRead(benchmark::State& state) {
  IdentityResult result;
  std::memset(&result, 0, sizeof result);
  const auto photo = krdx::sim::SamplePhoto();
  std::memcpy(result.cardPhoto, photo.data(), photo.size());
  for (auto _ : state) {
    krdx::ConvertPhoto(&result);
    benchmark::DoNotOptimize(result.jpegLength);
  }
}

BENCHMARK(BM_IdentityReadTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_IdentityReadTransferFunction)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_PhotoStepOfTheRead)->Unit(benchmark::kMillisecond);

}  // namespace
