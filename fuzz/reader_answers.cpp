// The reader's answers: whatever a host's TransferFunction hands back, to every card
// command of the exports (command 14 in both forms and the CPU-card block layer among
// them), with the caller's records filled from the input as well.
//
// Input: a series of operations; each names an export and its arguments, and every answer
// the library then fetches is taken from the input in turn (a well-formed frame for the
// command's key with fuzzed contents, or raw bytes, cut into pieces of fuzzed sizes).
#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "krdxReadCardDriver.h"
#include "tests/support/MemoryNetwork.h"

namespace {

using krdx::fuzz::Bytes;

FuzzedDataProvider* g_input = nullptr;
constexpr uint16_t kRefusingPort = 7100;

struct Pipe {
  uint32_t key = 0;
  bool haveCommand = false;
  Bytes answer;
  size_t sent = 0;
  size_t piece = 64;
  bool started = false;
};
Pipe g_pipe;

int32_t KRDX_CALL Transfer(KRDX_HANDLE, int32_t direction, uint8_t* buffer, int32_t size) {
  FuzzedDataProvider& in = *g_input;
  if (size != 256) __builtin_trap();  // the pipe's buffer is always 256 bytes
  if (direction == KRDX_TRANSFER_TO_READER) {
    // The first piece of a command frame carries its key; later pieces only continue it.
    if (!g_pipe.haveCommand || buffer[0] != 0) {
      g_pipe.key = krdx::fuzz::CommandKey(buffer);
      g_pipe.haveCommand = true;
      g_pipe.started = false;
    }
    return in.remaining_bytes() == 0 || in.ConsumeIntegralInRange<uint8_t>(0, 31) != 0 ? 1 : 0;
  }
  if (in.remaining_bytes() == 0) return 0;
  if (!g_pipe.started) {
    bool raw = false;
    g_pipe.answer = krdx::fuzz::ChooseAnswer(in, g_pipe.key, &raw);
    g_pipe.sent = 0;
    g_pipe.piece = in.ConsumeIntegralInRange<size_t>(2, 255);
    g_pipe.started = true;
    g_pipe.haveCommand = false;
  }
  std::memset(buffer, 0, 256);
  if (in.ConsumeIntegralInRange<uint8_t>(0, 63) == 0) {
    // A piece that is nothing but input: any count byte, any header.
    const Bytes junk = in.ConsumeBytes<uint8_t>(256);
    krdx::fuzz::CopyBytes(buffer, junk, 0, junk.size());
    return 1;
  }
  const bool first = g_pipe.sent == 0;
  const size_t room = first ? g_pipe.piece - 1 : g_pipe.piece - 2;
  const size_t take = std::min(room, g_pipe.answer.size() - g_pipe.sent);
  buffer[0] = static_cast<uint8_t>(first ? take : take + 1);
  krdx::fuzz::CopyBytes(buffer + (first ? 1 : 2), g_pipe.answer, g_pipe.sent, take);
  g_pipe.sent += take;
  if (g_pipe.sent >= g_pipe.answer.size()) g_pipe.started = false;
  return 1;
}

// A record with every field from the input; lengths anywhere in their type's range.
void FillBlock(FuzzedDataProvider& in, CardParamBlock* block) {
  std::memset(block, 0, sizeof *block);
  const Bytes bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
  krdx::fuzz::CopyBytes(block->data, bytes, 0, bytes.size());
  krdx::fuzz::CopyBytes(block->uid, bytes, 0, std::min(bytes.size(), sizeof block->uid));
  block->dataLength = in.ConsumeBool() ? static_cast<int32_t>(bytes.size())
                                       : in.ConsumeIntegral<int32_t>();
  const Bytes longBytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
  const size_t head = std::min(longBytes.size(), sizeof block->longCommand);
  krdx::fuzz::CopyBytes(block->longCommand, longBytes, 0, head);
  krdx::fuzz::CopyBytes(block->continuation, longBytes, head, longBytes.size() - head);
  block->longCommandLength = in.ConsumeBool() ? static_cast<uint32_t>(longBytes.size())
                                              : in.ConsumeIntegral<uint32_t>();
  block->responseLength = in.ConsumeIntegral<uint32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No peer listens on the in-memory network: the identity read's server connection is
  // refused at once.
  static krdx::testsupport::MemoryNetwork network;
  krdx::platform::posix::InstallSystemCalls(&network);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  g_input = &in;
  g_pipe = Pipe{};
  const KRDX_HANDLE handle = KRDXOpenDevice("", 0, 0, 0, 1, &Transfer);
  if (handle == KRDX_INVALID_HANDLE) return 0;

  auto block = std::make_unique<CardParamBlock>();
  for (int step = 0; step < 12 && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange<int>(0, 17);
    FillBlock(in, block.get());
    // Text buffers of exactly the size given, so that a write past one is caught.
    const uint32_t textSize = in.ConsumeIntegralInRange<uint32_t>(0, 300);
    std::vector<char> text(textSize);
    char* textPointer = textSize != 0 ? text.data() : nullptr;
    switch (op) {
      case 0: KRDXRequest(handle, in.ConsumeIntegral<uint8_t>(), block.get()); break;
      case 1: KRDXAnticoll(handle, block.get()); break;
      case 2: KRDXSelect(handle, block.get()); break;
      case 3: KRDXGetCardNo(handle, in.ConsumeIntegral<uint8_t>(), block.get()); break;
      case 4: KRDXBeep(handle, in.ConsumeIntegral<int32_t>()); break;
      case 5: KRDXSendCpuCommand(handle, in.ConsumeIntegral<uint8_t>(), block.get()); break;
      case 6: KRDXSetCardType(handle, in.ConsumeIntegral<int32_t>()); break;
      case 7: KRDXRequestB(handle, in.ConsumeIntegral<uint8_t>(), block.get()); break;
      case 8: KRDXSelectB(handle, block.get()); break;
      case 9: KRDXGetDeviceNo(handle, textPointer, textSize); break;
      case 10: KRDXGetMcuSerailNo(handle, textPointer, textSize); break;
      case 11: KRDXGetTwoGenerationIDCardNo(handle, textPointer, textSize); break;
      case 12: KRDXResetCpuCard(handle, block.get()); break;
      case 13:
      case 14: KRDXSendCOSCommand(handle, block.get()); break;
      case 15: KRDXResetCpuCardNoGetCardNo(handle, block.get()); break;
      case 16: {
        // The identity read's card preparation on these answers; its server connection
        // is then refused at once.
        auto result = std::make_unique<IdentityResult>();
        KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", kRefusingPort, result.get(), 1);
        break;
      }
      default:
        KRDXGetErrorCode(handle);
        KRDXGetTwoIdErrorInfo(handle, in.ConsumeIntegral<int32_t>(), textPointer, textSize);
        break;
    }
  }
  KRDXCloseDevice(handle);
  g_input = nullptr;
  return 0;
}
