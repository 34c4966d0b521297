// The reader frame route over TCP: a peer on the in-memory network (tests/support/
// MemoryNetwork.h) in the reader's place answers each command frame with bytes from the
// input, whole or cut into pieces down to single bytes. The link's pauses and time-outs
// pass in virtual time.
//
// Input: byte 0 gives n; bytes 1..n choose the host's operations; the rest feeds the
// peer's answers. After raw bytes the peer hangs up, so that an answer cut short ends the
// library's read at once instead of after its time-out.
#include <cstring>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "krdxReadCardDriver.h"
#include "tests/support/MemoryNetwork.h"

namespace {

using krdx::fuzz::Bytes;
using krdx::testsupport::MemoryConnection;

constexpr uint16_t kReaderPort = 12345;

class FuzzedReader : public krdx::testsupport::MemoryPeer {
 public:
  explicit FuzzedReader(FuzzedDataProvider& in) : in_(in) {}

  void Received(MemoryConnection& connection, const uint8_t* data, size_t size) override {
    if (connection.number() == finished_) return;
    if (size < 5 || in_.remaining_bytes() == 0) return Finish(connection);
    bool raw = false;
    const Bytes answer = krdx::fuzz::ChooseAnswer(in_, krdx::fuzz::CommandKey(data), &raw);
    const size_t piece = in_.ConsumeIntegralInRange<size_t>(1, 300);
    for (size_t at = 0; at < answer.size(); at += piece) {
      const size_t n = answer.size() - at < piece ? answer.size() - at : piece;
      connection.Send(answer.data() + at, n);
    }
    if (raw) Finish(connection);
  }

 private:
  void Finish(MemoryConnection& connection) {
    finished_ = connection.number();
    connection.Close();
  }

  FuzzedDataProvider& in_;
  int finished_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const krdx::fuzz::InputParts parts = krdx::fuzz::SplitInput(data, size);
  FuzzedDataProvider ops(parts.calls, parts.callsSize);
  FuzzedDataProvider answers(parts.answers, parts.answersSize);
  FuzzedReader peer(answers);
  krdx::testsupport::MemoryNetwork network;
  network.Listen(kReaderPort, &peer);
  const krdx::testsupport::InstalledCalls installed(network);

  const KRDX_HANDLE handle = KRDXOpenDevice("127.0.0.1", kReaderPort, 0, 0, 1, nullptr);
  if (handle != KRDX_INVALID_HANDLE) {
    auto block = std::make_unique<CardParamBlock>();
    char text[64];
    for (int step = 0; step < 6 && ops.remaining_bytes() > 0; ++step) {
      std::memset(block.get(), 0, sizeof *block);
      const Bytes apdu = ops.ConsumeBytes<uint8_t>(ops.ConsumeIntegralInRange<size_t>(1, 64));
      krdx::fuzz::CopyBytes(block->data, apdu, 0, apdu.size());
      block->dataLength = static_cast<int32_t>(apdu.size());
      switch (ops.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: KRDXRequest(handle, 0x52, block.get()); break;
        case 1: KRDXAnticoll(handle, block.get()); break;
        case 2: KRDXSendCpuCommand(handle, 0, block.get()); break;
        case 3: KRDXRequestB(handle, 0, block.get()); break;
        case 4: KRDXGetDeviceNo(handle, text, sizeof text); break;
        case 5: KRDXGetMcuSerailNo(handle, text, sizeof text); break;
        case 6: KRDXResetCpuCard(handle, block.get()); break;
        default: KRDXSendCOSCommand(handle, block.get()); break;
      }
    }
    KRDXCloseDevice(handle);
  }
  if (network.OpenSockets() != 0) __builtin_trap();  // the reader's sockets are all closed
  return 0;
}
