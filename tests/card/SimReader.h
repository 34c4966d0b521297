// A reader opened through the library's export on the reader simulator, over either
// route: the host's transfer function (in process) or real TCP on loopback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#if !defined(_WIN32)
#include "sim/StreamServer.h"  // the simulator serves TCP on POSIX only
#define KRDX_TEST_TCP_ROUTE 1
#endif
#include "sim/TransferAdapter.h"
#include "sim/cards/TypeACard.h"
#include "sim/cards/TypeBCard.h"

namespace krdx::testing {

using sim::Bytes;

enum class Route { kPipe, kTcp };

// The routes this platform can test.
#if defined(KRDX_TEST_TCP_ROUTE)
#define KRDX_ROUTES ::testing::Values(Route::kPipe, Route::kTcp)
#else
#define KRDX_ROUTES ::testing::Values(Route::kPipe)
#endif

inline std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  return info.param == Route::kPipe ? "Pipe" : "Tcp";
}

class SimReader {
 public:
  explicit SimReader(Route route)
      : route_(route),
        adapter_(sim)
#if defined(KRDX_TEST_TCP_ROUTE)
        ,
        tcp_(sim)
#endif
  {
  }
  ~SimReader() { Close(); }

  // Opens the reader through KRDXOpenDevice; -1 when that fails.
  KRDX_HANDLE Open(int32_t linkTimeout = 1) {
    if (route_ == Route::kPipe) {
      handle_ = adapter_.Open(linkTimeout);
    } else {
#if defined(KRDX_TEST_TCP_ROUTE)
      std::string error;
      if (!tcp_.Start("127.0.0.1", 0, &error)) {
        ADD_FAILURE() << error;
        return KRDX_INVALID_HANDLE;
      }
      handle_ = KRDXOpenDevice("127.0.0.1", tcp_.Port(), 0, 0, linkTimeout, nullptr);
#endif
    }
    return handle_;
  }
  void Close() {
    if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
    handle_ = KRDX_INVALID_HANDLE;
#if defined(KRDX_TEST_TCP_ROUTE)
    tcp_.Stop();
#endif
  }
  KRDX_HANDLE handle() const { return handle_; }
  Route route() const { return route_; }

  // The command codes the reader received, oldest first.
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const sim::CommandRecord& r : sim.Log()) codes.push_back(r.code);
    return codes;
  }
  // The payload of the last command received.
  Bytes LastPayload() const {
    const auto log = sim.Log();
    return log.empty() ? Bytes{} : log.back().payload;
  }

  sim::ReaderSim sim;

 private:
  Route route_;
  sim::TransferAdapter adapter_;
#if defined(KRDX_TEST_TCP_ROUTE)
  sim::TcpServer tcp_;
#endif
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
};

// Fixture over both routes, with an open reader.
class BothRoutes : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    reader_ = std::make_unique<SimReader>(GetParam());
    handle = reader_->Open();
    ASSERT_NE(KRDX_INVALID_HANDLE, handle);
  }
  void TearDown() override { reader_.reset(); }

  SimReader& reader() { return *reader_; }
  sim::ReaderSim& sim() { return reader_->sim; }

  KRDX_HANDLE handle = KRDX_INVALID_HANDLE;

 private:
  std::unique_ptr<SimReader> reader_;
};

// A record filled with a marker byte, to see which bytes an operation wrote.
inline CardParamBlock MarkedBlock(uint8_t marker = 0xCC) {
  CardParamBlock block;
  std::memset(&block, marker, sizeof block);
  return block;
}
inline CardParamBlock ZeroBlock() { return MarkedBlock(0); }

inline Bytes BytesOf(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

}  // namespace krdx::testing
