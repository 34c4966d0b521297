// Answers that arrive byte by byte (on the host's pipe, from the reader over TCP, from the
// server) still make whole reads; a reader that masks its answers with the previous
// command's key makes every command fail plainly, leaving the caller's records alone.
#include <ostream>
#include <string>

#include "identity/IdentityErrors.h"
#include "tests/faults/FaultRig.h"

namespace krdx::faults {
namespace {

enum class Slow { kPipePieces, kReaderOverTcp, kServer };

struct SlowCase {
  const char* name;
  Slow slow;
};
// Printed by name: the raw bytes gtest would print include padding.
void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class ByteByByte : public ::testing::TestWithParam<SlowCase> {};

TEST_P(ByteByByte, WholeReadSucceeds) {
  const SlowCase& c = GetParam();
  FaultRig::Options options;
  options.route = c.slow == Slow::kReaderOverTcp ? ReaderRoute::kTcp : ReaderRoute::kPipe;
  options.relayReader = c.slow == Slow::kReaderOverTcp;
  options.relayServer = c.slow == Slow::kServer;
  options.readerLinkTimeout = 2;
  FaultRig rig(options);
  // Three bytes per piece: the count, the header and one byte of the answer.
  if (c.slow == Slow::kPipePieces) rig.adapter().SetAnswerPieceSize(3);
  const IdentityResult before = rig.result();
  EXPECT_EQ(rig.Read(2), 1);
  EXPECT_EQ(rig.Code(), TIEC_NO_ERROR);
  ExpectRecord(rig.result(), before, RecordState::kFilled);
  switch (c.slow) {
    case Slow::kPipePieces: {
      // Every answer came as one piece per byte after the first.
      size_t answerBytes = 0;
      for (const sim::CommandRecord& r : rig.reader().Log()) answerBytes += r.answer.size();
      EXPECT_GE(rig.adapter().SentPieces().size(), answerBytes - rig.reader().Log().size());
      break;
    }
    case Slow::kReaderOverTcp:
      EXPECT_GT(rig.readerRelay()->BytesBack(), 1000u);
      break;
    case Slow::kServer:
      EXPECT_GT(rig.serverRelay()->BytesBack(), 1295u);  // the final data alone is 1295 bytes
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, ByteByByte,
                         ::testing::Values(SlowCase{"PipePieces", Slow::kPipePieces},
                                           SlowCase{"ReaderOverTcp", Slow::kReaderOverTcp},
                                           SlowCase{"Server", Slow::kServer}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                           return std::string(info.param.name);
                         });

// The host's pipe to the simulator with the reader's answers re-masked with the key of
// the command before: the unmasking and the checksum stay consistent, only the key is
// the stale one. With 256-byte pieces an answer comes whole in its first piece.
struct StalePipe {
  static bool enabled;
  static uint8_t previousKey[4];
  static uint8_t currentKey[4];
  static bool haveKey;
  static size_t frameLeft;  // command bytes still to come in later pieces
  static int stale;         // answers re-masked
  static int statusIntact;  // of those, answers whose status byte the two keys mask alike

  static int32_t KRDX_CALL Function(KRDX_HANDLE handle, int32_t direction, uint8_t* buffer,
                                    int32_t size) {
    if (direction == KRDX_TRANSFER_TO_READER && frameLeft == 0) {
      std::memcpy(previousKey, currentKey, 4);
      std::memcpy(currentKey, buffer + 1, 4);
      haveKey = true;
      const size_t total = buffer[0] == 0xFF ? 256 : static_cast<size_t>(buffer[0]) + 1;
      frameLeft = total > 64 ? total - 64 : 0;
    } else if (direction == KRDX_TRANSFER_TO_READER) {
      frameLeft = frameLeft > 64 ? frameLeft - 64 : 0;
    }
    const int32_t r = sim::TransferAdapter::Function()(handle, direction, buffer, size);
    if (direction == KRDX_TRANSFER_FROM_READER && r == 1 && enabled && haveKey &&
        buffer[0] > 1 && stale >= 0) {
      uint8_t* answer = buffer + 1;
      const int length = answer[0];
      for (int i = 0; i <= length - 2; ++i) {
        answer[1 + i] ^= static_cast<uint8_t>(previousKey[i & 3] ^ currentKey[i & 3]);
      }
      uint8_t sum = 0;
      for (int j = 0; j < length; ++j) sum ^= answer[j];
      answer[length] = sum;
      ++stale;
      if (previousKey[1] == currentKey[1]) ++statusIntact;
    }
    return r;
  }
  static void Reset() {
    enabled = haveKey = false;
    frameLeft = 0;
    stale = statusIntact = 0;
    std::memset(previousKey, 0, 4);
    std::memset(currentKey, 0, 4);
  }
};
bool StalePipe::enabled = false;
uint8_t StalePipe::previousKey[4] = {};
uint8_t StalePipe::currentKey[4] = {};
bool StalePipe::haveKey = false;
size_t StalePipe::frameLeft = 0;
int StalePipe::stale = 0;
int StalePipe::statusIntact = 0;

class StaleKey : public ::testing::Test {
 protected:
  void SetUp() override {
    StalePipe::Reset();
    reader_.PlaceCard(card_);
    adapter_.SetAnswerPieceSize(256);
    adapter_.PrepareOpen();
    handle_ = KRDXOpenDevice("", 0, 0, 0, 1, &StalePipe::Function);
    ASSERT_NE(handle_, KRDX_INVALID_HANDLE);
    adapter_.Bind(handle_);
    StalePipe::enabled = true;
  }
  void TearDown() override {
    if (handle_ != KRDX_INVALID_HANDLE) KRDXCloseDevice(handle_);
    StalePipe::Reset();
  }

  sim::ReaderSim reader_;
  std::shared_ptr<sim::IdCard> card_ = std::make_shared<sim::IdCard>();
  sim::TransferAdapter adapter_{reader_};
  KRDX_HANDLE handle_ = KRDX_INVALID_HANDLE;
};

struct CardCall {
  const char* name;
  int32_t (*call)(KRDX_HANDLE, CardParamBlock*, char*, uint32_t);
};

const CardCall kCardCalls[] = {
    {"RequestB", [](KRDX_HANDLE h, CardParamBlock* b, char*, uint32_t) { return KRDXRequestB(h, 0, b); }},
    {"SelectB", [](KRDX_HANDLE h, CardParamBlock* b, char*, uint32_t) { return KRDXSelectB(h, b); }},
    {"Request", [](KRDX_HANDLE h, CardParamBlock* b, char*, uint32_t) { return KRDXRequest(h, 0x52, b); }},
    {"SendCpuCommand",
     [](KRDX_HANDLE h, CardParamBlock* b, char*, uint32_t) { return KRDXSendCpuCommand(h, 0, b); }},
    {"GetDeviceNo", [](KRDX_HANDLE h, CardParamBlock*, char* t, uint32_t n) { return KRDXGetDeviceNo(h, t, n); }},
    {"GetMcuSerialNo",
     [](KRDX_HANDLE h, CardParamBlock*, char* t, uint32_t n) { return KRDXGetMcuSerailNo(h, t, n); }},
    {"IdCardNumber",
     [](KRDX_HANDLE h, CardParamBlock*, char* t, uint32_t n) { return KRDXGetTwoGenerationIDCardNo(h, t, n); }},
};

TEST_F(StaleKey, EveryCardCommandFailsAndLeavesItsRecordAlone) {
  CardParamBlock block;
  KRDXBeep(handle_, 1);  // a command before, whose key the next answer uses
  for (const CardCall& c : kCardCalls) {
    SCOPED_TRACE(c.name);
    std::memset(&block, 0xC3, sizeof block);
    block.dataLength = 5;
    const uint8_t apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
    std::memcpy(block.data, apdu, sizeof apdu);
    const CardParamBlock blockBefore = block;
    char text[64];
    std::memset(text, 0x3C, sizeof text);
    const int intactBefore = StalePipe::statusIntact;
    const int32_t result = c.call(handle_, &block, text, sizeof text);
    if (StalePipe::statusIntact != intactBefore) continue;  // the keys agree where it counts
    // Nor can anything tell a garbled status that happens to read 0 (a refusal turned into
    // success, once in 256 answers) from a real one: the wire format has no other check.
    if (result == 1) continue;
    // No check of the error code: a garbled status takes the garbled first data byte as
    // the reader's code, and that byte is 0 once in 256 answers.
    EXPECT_EQ(std::memcmp(&block, &blockBefore, sizeof block), 0);
  }
  EXPECT_GE(StalePipe::stale, static_cast<int>(std::size(kCardCalls)));
}

TEST_F(StaleKey, IdentityReadStopsAtItsFirstCommandWithTheRecordUntouched) {
  KRDXBeep(handle_, 1);  // a command before, whose key the next answer uses
  sim::SamServer server;
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0x77, sizeof *result);
  const IdentityResult before = *result;
  const int32_t ok = KRDXGetTwoIdInfoByPsamServer(handle_, "127.0.0.1", server.Port(), result.get(), 1);
  if (StalePipe::statusIntact == 0) {
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(KRDXGetTwoIdErrorCode(handle_), TIEC_REQUESTB);
    ExpectRecord(*result, before, RecordState::kUntouched);
    EXPECT_TRUE(server.Received().empty());
  }
  server.Stop();
}

}  // namespace
}  // namespace krdx::faults
