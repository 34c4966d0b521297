// The local web service's cost: status requests over loopback with keep-alive (requests
// per second, p50 and p99 latency), and an identity read through the service against the
// same read by a direct library call over the host pipe, the difference being the time
// the service adds (the queue hand-over, JSON, Base64 and HTTP).
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "krdxReadCardDriver.h"
#include "service/HttpService.h"
#include "sim/CardFactory.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "sim/server/SamServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A simulated reader with the identity card on the host pipe, a server, and the service.
struct Rig {
  krdx::sim::ReaderSim reader;
  krdx::sim::SamServer server;
  krdx::sim::TransferAdapter adapter{reader};
  std::unique_ptr<krdx::service::HttpService> service;

  Rig() {
    reader.PlaceCard(krdx::sim::MakeCard("id"));
    server.Start("127.0.0.1", 0);
    krdx::service::ServiceConfig config;
    config.listenPort = 0;
    config.serverAddress = "127.0.0.1";
    config.serverPort = server.Port();
    config.pollInterval = std::chrono::milliseconds(0);
    config.openReader = [this] { return adapter.Open(); };
    service = std::make_unique<krdx::service::HttpService>(config, nullptr);
    service->Start(nullptr);
  }
  ~Rig() {
    service->Stop();
    server.Stop();
  }
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_StatusKeepAlive(benchmark::State& state) {
  Rig rig;
  httplib::Client client("127.0.0.1", rig.service->Port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto answer = client.Get("/api/v1/status");
    latencies.push_back(MsSince(start));
    if (!answer || answer->status != 200) {
      state.SkipWithError("status failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["p50_ms"] = Percentile(latencies, 0.50);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
}

// Each turn reads once by the library directly (a reader of its own on the host pipe, on
// this thread while the service's worker is idle) and once through the service.
void BM_IdentityReadAddedByService(benchmark::State& state) {
  Rig rig;
  krdx::sim::ReaderSim directReader;
  directReader.PlaceCard(krdx::sim::MakeCard("id"));
  krdx::sim::TransferAdapter directAdapter(directReader);
  const KRDX_HANDLE direct = directAdapter.Open();
  httplib::Client client("127.0.0.1", rig.service->Port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  IdentityResult result;
  double directMs = 0, serviceMs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const int32_t ok = KRDXGetTwoIdInfoByPsamServer(direct, "127.0.0.1", rig.server.Port(), &result, 5);
    directMs += MsSince(start);
    start = Clock::now();
    auto answer = client.Post("/api/v1/identity/read", "{}", "application/json");
    serviceMs += MsSince(start);
    if (ok != 1 || !answer || answer->status != 200) {
      state.SkipWithError("read failed");
      break;
    }
  }
  KRDXCloseDevice(direct);
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["direct_ms"] = directMs / n;
    state.counters["service_ms"] = serviceMs / n;
    state.counters["added_ms"] = (serviceMs - directMs) / n;
  }
}

BENCHMARK(BM_StatusKeepAlive)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_IdentityReadAddedByService)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace
