// A 4-byte APDU's round trip to the simulated CPU card, two ways over the same krdx-sim on
// TCP loopback: through PC/SC (SCardTransmit to pcscd, which runs the driver) and by the
// library's own calls. The difference is what the driver and the daemon add.
//
// Needs the set-up that scripts/bench-pcsc.sh makes: KRDX_BENCH_SIM (HOST:PORT of the
// simulator), KRDX_BENCH_READER (the PC/SC reader name) and PCSCLITE_CSOCK_NAME (the
// daemon's socket). Without them both benchmarks are skipped. The script runs the direct
// one before pcscd starts: two hosts on one card would restart each other's sessions.
#include <benchmark/benchmark.h>

#include <winscard.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "krdxReadCardDriver.h"

namespace {

// SELECT by name without data (case 1): the simulated card answers 90 00.
const uint8_t kApdu[] = {0x00, 0xA4, 0x04, 0x00};

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void BM_ApduThroughPcscd(benchmark::State& state) {
  const char* reader = Setting("KRDX_BENCH_READER");
  if (reader == nullptr || Setting("PCSCLITE_CSOCK_NAME") == nullptr) {
    state.SkipWithError("KRDX_BENCH_READER / PCSCLITE_CSOCK_NAME not set (scripts/bench-pcsc.sh)");
    return;
  }
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS ||
      SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol) !=
          SCARD_S_SUCCESS ||
      SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol) !=
          SCARD_S_SUCCESS) {
    state.SkipWithError("no card through pcscd");
    if (context != 0) SCardReleaseContext(context);
    return;
  }
  uint8_t answer[258];
  for (auto _ : state) {
    DWORD length = sizeof answer;
    if (SCardTransmit(card, SCARD_PCI_T1, kApdu, sizeof kApdu, nullptr, answer, &length) !=
            SCARD_S_SUCCESS ||
        length != 2 || answer[0] != 0x90) {
      state.SkipWithError("SCardTransmit failed");
      break;
    }
  }
  state.counters["apdus"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
}

void BM_ApduDirect(benchmark::State& state) {
  const char* sim = Setting("KRDX_BENCH_SIM");
  if (sim == nullptr) {
    state.SkipWithError("KRDX_BENCH_SIM not set (scripts/bench-pcsc.sh)");
    return;
  }
  const std::string address(sim);
  const size_t colon = address.rfind(':');
  const KRDX_HANDLE handle = KRDXOpenDevice(address.substr(0, colon).c_str(),
                                            std::atoi(address.c_str() + colon + 1), 0, 0, 1, nullptr);
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  if (handle == KRDX_INVALID_HANDLE || !KRDXResetCpuCard(handle, &block)) {
    state.SkipWithError("no CPU card on the simulator");
    if (handle != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle);
    return;
  }
  for (auto _ : state) {
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.longCommand, kApdu, sizeof kApdu);
    block.longCommandLength = sizeof kApdu;
    if (!KRDXSendCOSCommand(handle, &block) || block.responseLength != 2) {
      state.SkipWithError("KRDXSendCOSCommand failed");
      break;
    }
  }
  state.counters["apdus"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  KRDXCloseDevice(handle);
}

// Each exchange waits out the library's 10 ms pause before a TCP answer: a few seconds
// give some hundreds of round trips each.
BENCHMARK(BM_ApduThroughPcscd)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApduDirect)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace
