// The simulated reader's link framing: byte streams, HID reports, transfer-function
// pieces.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/CardFactory.h"
#include "sim/Framing.h"
#include "sim/TransferAdapter.h"
#include "tests/sim/HostFrames.h"

namespace krdx::sim {
namespace {

using simtest::Command;
using simtest::Decode;
using simtest::FrameOfSize;

TEST(SimStreamFramer, CutsFramesOutOfAnyChunking) {
  const Bytes a = Command(1, 0, 31, {});
  const Bytes b = FrameOfSize(65);
  const Bytes c = FrameOfSize(270);
  Bytes stream{0, 0};  // stray zero bytes are line noise
  for (const Bytes* f : {&a, &b, &c}) stream.insert(stream.end(), f->begin(), f->end());
  for (size_t chunk : {1u, 2u, 9u, 64u, 1000u}) {
    StreamFramer framer;
    std::vector<Bytes> frames;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      framer.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
      while (std::optional<Bytes> f = framer.Next()) frames.push_back(*f);
    }
    EXPECT_EQ(frames, (std::vector<Bytes>{a, b, c})) << "chunk " << chunk;
    EXPECT_EQ(framer.Buffered(), 0u);
  }
}

TEST(SimStreamFramer, ImplausibleLongHeaderIsCutAfterNineBytes) {
  Bytes header{0xFF, 0, 0, 0, 0, 0, 14, 0xF0 ^ 2, 0x00 ^ 3};  // payload 0xF000
  StreamFramer framer;
  framer.Feed(header.data(), header.size());
  std::optional<Bytes> frame = framer.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, header);
}

TEST(SimHidFramer, CommandReportsAsTheHostCutsThem) {
  for (size_t size : {10u, 64u, 65u, 100u, 128u, 270u}) {
    const Bytes frame = size <= 64 ? Command(3, 0, 14, Bytes(size - 10, 0x11)) : FrameOfSize(size);
    ASSERT_EQ(frame.size(), size);
    // Host side: first report 64 frame bytes, then header (0xFF or count) and 63 bytes.
    std::vector<HidReport> reports;
    HidReport first{};
    std::copy_n(frame.begin(), std::min<size_t>(64, size), first.begin());
    reports.push_back(first);
    for (size_t at = 64; at < size; at += 63) {
      HidReport r{};
      const size_t left = size - at;
      r[0] = left > 63 ? 0xFF : static_cast<uint8_t>(left);
      std::copy_n(frame.begin() + at, std::min<size_t>(63, left), r.begin() + 1);
      reports.push_back(r);
    }
    HidReportFramer framer;
    HidReport empty{};
    EXPECT_FALSE(framer.FeedOutputReport(empty.data()));  // nothing starts with 0
    for (size_t i = 0; i < reports.size(); ++i) {
      std::optional<Bytes> got = framer.FeedOutputReport(reports[i].data());
      ASSERT_EQ(got.has_value(), i + 1 == reports.size()) << size;
      if (got) {
        EXPECT_EQ(*got, frame) << size;
      }
    }
  }
}

TEST(SimHidFramer, AnswerReports) {
  struct Case {
    size_t size;
    std::vector<uint8_t> headers;  // header bytes of the later reports
  };
  for (const Case& c : {Case{64, {}}, Case{65, {1}}, Case{128, {0xFF, 1}}, Case{256, {0xFF, 0xFF, 0xFF, 3}}}) {
    Bytes answer(c.size);
    answer[0] = static_cast<uint8_t>(c.size - 1);
    for (size_t i = 1; i < c.size; ++i) answer[i] = static_cast<uint8_t>(i);
    std::vector<HidReport> reports = HidReportFramer::AnswerReports(answer);
    ASSERT_EQ(reports.size(), c.headers.size() + 1) << c.size;
    Bytes collected(reports[0].begin(), reports[0].end());
    for (size_t i = 1; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i][0], c.headers[i - 1]);
      collected.insert(collected.end(), reports[i].begin() + 1, reports[i].end());
    }
    collected.resize(c.size);
    EXPECT_EQ(collected, answer);
    auto withId = HidReportFramer::AnswerReportsWithId(answer);
    EXPECT_EQ(withId[0][0], 0);
    EXPECT_TRUE(std::equal(reports[0].begin(), reports[0].end(), withId[0].begin() + 1));
  }
  EXPECT_TRUE(HidReportFramer::AnswerReports({}).empty());
}

// The host's side of the transfer-function route, by hand.
class AdapterHost {
 public:
  explicit AdapterHost(TransferAdapter& adapter) : adapter_(adapter) {}
  // Hands over `count` bytes of `frame` (zeros past its end) in 64-byte pieces.
  bool Send(const Bytes& frame, size_t count) {
    for (size_t at = 0; at < count; at += 64) {
      uint8_t buffer[256] = {};
      for (size_t i = 0; i < 64 && at + i < count; ++i) {
        buffer[i] = at + i < frame.size() ? frame[at + i] : 0;
      }
      if (adapter_.Transfer(KRDX_TRANSFER_TO_READER, buffer, 256) != 1) return false;
    }
    return true;
  }
  // Collects one answer from pieces; nullopt when a call fails or a later piece is empty.
  std::optional<Bytes> Receive() {
    Bytes frame;
    size_t want = 0;
    for (bool first = true;; first = false) {
      uint8_t buffer[256];
      std::memset(buffer, 0xCC, sizeof buffer);
      if (adapter_.Transfer(KRDX_TRANSFER_FROM_READER, buffer, 256) != 1) return std::nullopt;
      const size_t c = buffer[0];
      if (first) {
        frame.assign(buffer + 1, buffer + 1 + c);
        if (frame.empty()) return std::nullopt;
        want = frame[0] + 1u;
      } else {
        if (c == 0) return std::nullopt;
        frame.insert(frame.end(), buffer + 2, buffer + 2 + std::min(c - 1, want - frame.size()));
      }
      if (frame.size() >= want) {
        frame.resize(want);
        return frame;
      }
    }
  }

 private:
  TransferAdapter& adapter_;
};

TEST(SimTransferAdapter, PiecesBothWays) {
  ReaderSim sim;
  sim.SetMcuSerial(Bytes(200, 0x42));
  TransferAdapter adapter(sim);
  AdapterHost host(adapter);
  // A 10-byte frame in one piece: exactly its bytes.
  const Bytes command = Command(0x1234, 0, 56, {});
  ASSERT_TRUE(host.Send(command, command.size()));
  ASSERT_EQ(adapter.ReceivedPieces().size(), 1u);
  EXPECT_EQ(sim.Log().back().frame, command);
  // The answer (205 bytes) in pieces of 64: count 63, then count 63 with a header byte.
  std::optional<Bytes> answer = host.Receive();
  ASSERT_TRUE(answer);
  simtest::Answer a = Decode(*answer, 0x1234);
  EXPECT_TRUE(a.checksumOk);
  EXPECT_EQ(a.data, Bytes(200, 0x42));
  const std::vector<Bytes>& pieces = adapter.SentPieces();
  ASSERT_EQ(pieces.size(), 4u);  // 63 + 62 + 62 + 18 bytes
  EXPECT_EQ(pieces[0][0], 63);
  EXPECT_EQ(pieces[0][1], 204);  // the frame's length byte
  EXPECT_EQ(pieces[1][0], 63);
  EXPECT_EQ(pieces[1][1], 0xFF);
  EXPECT_EQ(pieces[3][0], 19);
  EXPECT_EQ(pieces[3][1], 18);
  EXPECT_EQ(pieces[3][20], 0);  // cleared after the piece
  // Nothing more to fetch.
  uint8_t buffer[256];
  EXPECT_EQ(adapter.Transfer(KRDX_TRANSFER_FROM_READER, buffer, 256), 0);
  EXPECT_EQ(adapter.Transfer(KRDX_TRANSFER_FROM_READER, buffer, 255), 0);
}

TEST(SimTransferAdapter, LongFramesComeAs256Bytes) {
  ReaderSim sim;
  sim.PlaceCard(MakeTypeACard());
  TransferAdapter adapter(sim);
  AdapterHost host(adapter);
  for (size_t size : {65u, 100u, 256u}) {
    const Bytes frame = FrameOfSize(size);
    adapter.ClearPieces();
    ASSERT_TRUE(host.Send(frame, 256));
    EXPECT_EQ(adapter.ReceivedPieces().size(), 4u);
    EXPECT_EQ(sim.Log().back().frame, frame) << size;
    std::optional<Bytes> answer = host.Receive();
    ASSERT_TRUE(answer);
    // The type A card has no command 14: the reader answers "no card".
    EXPECT_EQ(Decode(*answer, 0x0BADCAFE).data, Bytes{kErrNoCard});
  }
  // A frame over 256 bytes arrives cut at 256: a bad frame.
  const Bytes big = FrameOfSize(270);
  ASSERT_TRUE(host.Send(big, 256));
  std::optional<Bytes> answer = host.Receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(Decode(*answer, 0x0BADCAFE).data, Bytes{kErrBadFrame});
  // Only 65 bytes of a long frame: the reader still waits, and the host's read drops it.
  ASSERT_TRUE(host.Send(FrameOfSize(65), 65));
  EXPECT_FALSE(host.Receive());
  const Bytes small = Command(9, 0, 31, {});
  ASSERT_TRUE(host.Send(small, small.size()));
  EXPECT_TRUE(host.Receive());
}

TEST(SimTransferAdapter, FaultsOnThePieces) {
  ReaderSim sim;
  TransferAdapter adapter(sim);
  AdapterHost host(adapter);
  const Bytes command = Command(0x77, 0, 31, {});
  // A cut answer ends with an empty piece.
  Fault shortAnswer{FaultKind::kShortAnswer};
  shortAnswer.withheld = 2;
  sim.InjectFault(shortAnswer);
  ASSERT_TRUE(host.Send(command, command.size()));
  EXPECT_FALSE(host.Receive());
  EXPECT_EQ(adapter.SentPieces().back()[0], 0);
  // A zero length byte is a one-byte frame.
  sim.InjectFault(Fault{FaultKind::kZeroLength});
  ASSERT_TRUE(host.Send(command, command.size()));
  std::optional<Bytes> zero = host.Receive();
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, Bytes{0});
  // No answer: the fetch fails.
  sim.InjectFault(Fault{FaultKind::kNoAnswer});
  ASSERT_TRUE(host.Send(command, command.size()));
  EXPECT_FALSE(host.Receive());
  // The host's link refusing the command.
  adapter.RefuseNextSend();
  EXPECT_FALSE(host.Send(command, command.size()));
  EXPECT_TRUE(host.Send(command, command.size()));
  EXPECT_TRUE(host.Receive());
}

TEST(SimTransferAdapter, PieceSizeIsAdjustable) {
  ReaderSim sim;
  TransferAdapter adapter(sim);
  AdapterHost host(adapter);
  const Bytes command = Command(0x99, 0, 31, {});
  for (int size : {3, 4, 14, 64, 256}) {
    adapter.SetAnswerPieceSize(size);
    adapter.ClearPieces();
    ASSERT_TRUE(host.Send(command, command.size()));
    std::optional<Bytes> answer = host.Receive();
    ASSERT_TRUE(answer) << size;
    EXPECT_EQ(Decode(*answer, 0x99).dataLength, 8) << size;
    // 13 answer bytes: size - 1 in the first piece, size - 2 in each later one.
    const size_t rest = size >= 14 ? 0 : 13 - (size - 1);
    const size_t expected = 1 + (rest + size - 3) / (size - 2);
    EXPECT_EQ(adapter.SentPieces().size(), expected) << size;
  }
}

TEST(SimTransferAdapter, RegistryRoutesByHandle) {
  ReaderSim simA, simB;
  simA.SetDeviceSerial(0xAAAAAAAA);
  simB.SetDeviceSerial(0xBBBBBBBB);
  TransferFunction fn = TransferAdapter::Function();
  uint8_t buffer[256] = {};
  EXPECT_EQ(fn(12345, KRDX_TRANSFER_FROM_READER, buffer, 256), 0);  // nobody there
  auto ask = [&](KRDX_HANDLE handle) -> uint32_t {
    const Bytes command = Command(5, 0, 31, {});
    uint8_t piece[256] = {};
    std::copy(command.begin(), command.end(), piece);
    if (fn(handle, KRDX_TRANSFER_TO_READER, piece, 256) != 1) return 0;
    if (fn(handle, KRDX_TRANSFER_FROM_READER, piece, 256) != 1) return 0;
    Bytes answer(piece + 1, piece + 1 + piece[0]);
    simtest::Answer a = Decode(answer, 5);
    return a.data[0] | a.data[1] << 8 | a.data[2] << 16 | uint32_t(a.data[3]) << 24;
  };
  {
    TransferAdapter a(simA), b(simB);
    a.PrepareOpen();
    EXPECT_EQ(ask(1), 0xAAAAAAAAu);  // unbound handles go to the one opening
    a.Bind(1);
    b.PrepareOpen();
    EXPECT_EQ(ask(2), 0xBBBBBBBBu);
    b.Bind(2);
    EXPECT_EQ(ask(1), 0xAAAAAAAAu);
    EXPECT_EQ(ask(2), 0xBBBBBBBBu);
    EXPECT_EQ(ask(3), 0u);
  }
  EXPECT_EQ(ask(1), 0u);  // destroyed adapters leave the registry
}

}  // namespace
}  // namespace krdx::sim
