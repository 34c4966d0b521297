// The server link and the identity read on whatever the security-module server sends.
// The reader is the simulator with an identity card behind the host's pipe (in process);
// the server is a peer on the in-memory network (tests/support/MemoryNetwork.h) that plays
// the input back (see ServerScript.h), so that a run waits on nothing and its time-outs
// pass in virtual time. The card is made once and rewound before every run: it then gives
// the same challenges every time, so that a recorded exchange (the seeds from
// identity_seeds) replays through the whole read. The card's answers can be spoilt too
// (see CardFault).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ServerScript.h"
#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"
#include "sim/TransferAdapter.h"
#include "sim/identity/IdCard.h"
#include "tests/support/MemoryNetwork.h"

namespace {

using krdx::fuzz::Bytes;

constexpr uint16_t kServerPort = 7100;

int32_t KRDX_CALL CountingCallback(int32_t, int32_t, int32_t, int32_t) { return 0; }

// A first byte with its top bit set (no script entry uses those bits) brings a card fault
// in the next 8 bytes, so that the card's answers to the read vary as well: which command
// and where, what the card does instead, how often.
constexpr uint8_t kCardFaultFlag = 0x80;
constexpr size_t kCardFaultBytes = 9;

krdx::sim::IdCardFault CardFault(const uint8_t* p) {
  static constexpr uint8_t kIns[] = {0x36, 0x84, 0xA4, 0xB0, 0x88, 0x82};
  static constexpr int kFiles[] = {-1, 0x6002, 0x6011, 0x6012, 0x6013, 0x6021};
  krdx::sim::IdCardFault f;
  f.ins = kIns[p[1] % std::size(kIns)];
  f.file = kFiles[p[2] % std::size(kFiles)];
  f.offset = p[3] < 128 ? -1 : (p[3] % 13) * 80;
  f.skip = p[4] % 4;
  f.times = (p[4] & 0x80) != 0 ? -1 : 1;
  f.action = static_cast<krdx::sim::IdCardFault::Action>(p[5] % 4);
  f.statusWord = static_cast<uint16_t>(p[6] << 8 | p[7]);
  f.answerLength = p[8];
  return f;
}

// Each connection that sends something gets the next connection's bytes of the script,
// then end of stream; a connection that never sends (the link's reachability probe) gets
// nothing.
class ScriptedServer : public krdx::testsupport::MemoryPeer {
 public:
  explicit ScriptedServer(std::vector<Bytes> connections) : connections_(std::move(connections)) {}

  void Received(krdx::testsupport::MemoryConnection& connection, const uint8_t*, size_t) override {
    if (connection.number() == answered_) return;  // answered already; reads on
    answered_ = connection.number();
    if (next_ < connections_.size()) connection.Send(connections_[next_]);
    ++next_;
    connection.Close();
  }

 private:
  std::vector<Bytes> connections_;
  size_t next_ = 0;
  int answered_ = 0;
};

krdx::sim::IdCard& Card() {
  static krdx::sim::IdCard card;
  return card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool cardFault = size >= kCardFaultBytes && (data[0] & kCardFaultFlag) != 0;
  const size_t skip = cardFault ? kCardFaultBytes : 0;
  ScriptedServer server(krdx::fuzz::ParseServerScript(data + skip, size - skip));
  krdx::testsupport::MemoryNetwork network;
  network.Listen(kServerPort, &server);
  const krdx::testsupport::InstalledCalls installed(network);

  // The reader owns its card through a pointer that does not delete the shared one.
  std::shared_ptr<krdx::sim::IdCard> card(&Card(), [](krdx::sim::IdCard*) {});
  card->Rewind();
  if (cardFault) card->AddFault(CardFault(data));
  krdx::sim::ReaderSim reader;
  reader.SetLogLimit(0);
  reader.PlaceCard(card);
  krdx::sim::TransferAdapter adapter(reader);
  const KRDX_HANDLE handle = adapter.Open();
  if (handle != KRDX_INVALID_HANDLE) {
    KRDXSetIdCallBack(handle, &CountingCallback);
    auto result = std::make_unique<IdentityResult>();
    std::memset(result.get(), 0xA5, sizeof *result);
    const int32_t ok = KRDXGetTwoIdInfoByPsamServer(handle, "127.0.0.1", kServerPort, result.get(), 1);
    const int32_t code = KRDXGetTwoIdErrorCode(handle);
    if (std::getenv("KRDX_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "read %d code %d\n", ok, code);
    if (ok != 0 && ok != 1) __builtin_trap();
    if (ok == 1 && code != 0) __builtin_trap();  // success must not carry a failure code
    // A read that failed in the card's preparation leaves the caller's pattern in place.
    if (ok == 1 && (result->jpegLength < 0 ||
                    result->jpegLength > static_cast<int32_t>(sizeof result->jpegImage))) {
      __builtin_trap();
    }
    KRDXCloseDevice(handle);
  }
  if (network.OpenSockets() != 0) __builtin_trap();  // every socket the read opened is closed
  return 0;
}
