// The PC/SC driver on whatever the reader and the card answer: its IFD handler entry points
// as pcscd calls them (power, presence, APDUs with the reader's own class-FF commands,
// capabilities), over the driver's TCP link to a simulated reader on the in-memory network
// (tests/support/MemoryNetwork.h), so that a run waits on nothing.
//
// Input: byte 0 gives n; bytes 1..n choose the card on the field (a CPU card with its ATS,
// frame size and answer lengths, so that its answers come chained; a Type A storage card
// with its ATQA, UID and SAK; a Type B card with its ATQB) and the entry points called with
// their buffers' sizes; the rest decides, command by command, whether the simulator's own
// answer goes back (whole or cut in pieces) or one made from the input. Every buffer the
// driver writes has guard bytes after the size it was given.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "fuzz/FuzzSupport.h"
#include "sim/Framing.h"
#include "sim/ReaderSim.h"
#include "sim/cards/CpuCard.h"
#include "sim/cards/TypeBCard.h"
#include "tests/support/MemoryNetwork.h"

namespace {

using krdx::fuzz::Bytes;
using krdx::testsupport::MemoryConnection;

constexpr uint16_t kReaderPort = 12345;
constexpr char kDeviceName[] = "tcp:127.0.0.1:12345";
constexpr DWORD kLun = 0;
constexpr uint8_t kGuard = 0xEE;
constexpr size_t kGuardBytes = 16;

// Choice bytes below this let the simulator's answer through whole.
constexpr uint8_t kPiecesFrom = 0x80;
constexpr uint8_t kFuzzedFrom = 0xC0;

// The simulated reader on the network: each command frame is answered by the simulator,
// then the input may replace that answer or cut it into pieces.
class ReaderPeer : public krdx::testsupport::MemoryPeer {
 public:
  ReaderPeer(krdx::sim::ReaderSim& sim, FuzzedDataProvider& in) : sim_(sim), in_(in) {}

  void Accepted(MemoryConnection&) override { framer_.Reset(); }

  void Received(MemoryConnection& connection, const uint8_t* data, size_t size) override {
    framer_.Feed(data, size);
    while (auto frame = framer_.Next()) Answer(connection, *frame);
  }

 private:
  void Answer(MemoryConnection& connection, const Bytes& frame) {
    Bytes answer = sim_.HandleFrame(frame);
    const uint8_t choice = in_.remaining_bytes() != 0 ? in_.ConsumeIntegral<uint8_t>() : 0;
    if (choice >= kFuzzedFrom && frame.size() >= 5) {
      bool raw = false;
      answer = krdx::fuzz::ChooseAnswer(in_, krdx::fuzz::CommandKey(frame.data()), &raw);
    }
    const size_t piece = choice >= kPiecesFrom ? (choice & 0x3F) + 1 : answer.size();
    for (size_t at = 0; at < answer.size(); at += piece) {
      connection.Send(answer.data() + at, std::min(piece, answer.size() - at));
    }
  }

  krdx::sim::ReaderSim& sim_;
  FuzzedDataProvider& in_;
  krdx::sim::StreamFramer framer_;
};

Bytes SomeBytes(FuzzedDataProvider& in, size_t most) {
  return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, most));
}

// Mostly the ATQAs of 4- and 8-byte UIDs, sometimes any.
uint16_t ChooseAtqa(FuzzedDataProvider& in) {
  static constexpr uint16_t kAtqas[] = {0x0004, 0x0044, 0x0002, 0x0042, 0x0008, 0x0344};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  return pick < 0xF0 ? kAtqas[pick % std::size(kAtqas)] : in.ConsumeIntegral<uint16_t>();
}

std::shared_ptr<krdx::sim::Card> MakeCpuCard(FuzzedDataProvider& in) {
  krdx::sim::CpuCard::Options options;
  options.atqa = ChooseAtqa(in);
  options.uid = in.ConsumeBytes<uint8_t>((options.atqa & 0xC0) != 0 ? 8 : 4);
  options.uid.resize((options.atqa & 0xC0) != 0 ? 8 : 4, 0x11);
  options.sak = in.ConsumeBool() ? 0x20 : in.ConsumeIntegral<uint8_t>();
  if (in.ConsumeBool()) {
    options.ats = SomeBytes(in, 24);  // any bytes, even an ATS that contradicts itself
  } else {
    krdx::sim::AtsParameters ats;
    ats.fsci = in.ConsumeIntegralInRange<uint8_t>(0, 8);
    if (in.ConsumeBool()) ats.tc = in.ConsumeIntegral<uint8_t>();
    ats.historical = SomeBytes(in, 20);
    options.ats = krdx::sim::BuildAts(ats);
  }
  options.maxSendBlock = in.ConsumeIntegralInRange<size_t>(3, 64);
  options.wtxRequests = in.ConsumeIntegralInRange<int>(0, 2);
  // Each APDU is answered with this many data bytes (then 90 00), chained when longer
  // than a block.
  const size_t answerLength = in.ConsumeIntegralInRange<size_t>(0, 300);
  auto handler = [answerLength](const Bytes& apdu) {
    Bytes answer(answerLength);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(apdu.size() + i);
    answer.push_back(0x90);
    answer.push_back(0x00);
    return answer;
  };
  return std::make_shared<krdx::sim::CpuCard>(options, handler);
}

std::shared_ptr<krdx::sim::Card> MakeCard(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return MakeCpuCard(in);
    case 1: {
      const uint16_t atqa = ChooseAtqa(in);
      Bytes uid = in.ConsumeBytes<uint8_t>((atqa & 0xC0) != 0 ? 8 : 4);
      uid.resize((atqa & 0xC0) != 0 ? 8 : 4, 0x22);
      return std::make_shared<krdx::sim::TypeACard>(atqa, uid, in.ConsumeIntegral<uint8_t>());
    }
    case 2: {
      Bytes atqb = SomeBytes(in, 16);
      return std::make_shared<krdx::sim::TypeBCard>(atqb, SomeBytes(in, 4));
    }
    default: return nullptr;  // an empty field
  }
}

// A buffer of `size` bytes for the driver to fill, with guard bytes after it.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size_(size), bytes_(size + kGuardBytes, kGuard) {}
  PUCHAR data() { return bytes_.data(); }
  DWORD size() const { return static_cast<DWORD>(size_); }
  Bytes Written(DWORD length) const { return Bytes(bytes_.begin(), bytes_.begin() + length); }
  // The driver wrote nothing past the size it was given, and told a length within it.
  void Check(DWORD length) const {
    if (length > size_) __builtin_trap();
    for (size_t i = size_; i < bytes_.size(); ++i) {
      if (bytes_[i] != kGuard) __builtin_trap();
    }
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// An ATR in the contactless form: 3B, T0 = 8n, TD1 80, TD2 01, n historical bytes, TCK.
void CheckAtr(const Bytes& atr) {
  if (atr.size() < 5 || atr.size() > MAX_ATR_SIZE || atr[0] != 0x3B) __builtin_trap();
  if ((atr[1] & 0xF0) != 0x80 || atr.size() != 5u + (atr[1] & 0x0F)) __builtin_trap();
  uint8_t check = 0;
  for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
  if (check != 0) __builtin_trap();
}

// What the last successful power-up gave: the card an APDU can reach is that one.
struct Session {
  Bytes atr;
};

void PowerUp(FuzzedDataProvider& in, Session& session) {
  GuardedBuffer atr(in.ConsumeIntegralInRange<size_t>(0, MAX_ATR_SIZE + 2));
  DWORD length = atr.size();
  const RESPONSECODE rc = IFDHPowerICC(kLun, in.ConsumeBool() ? IFD_POWER_UP : IFD_RESET,
                                       atr.data(), &length);
  atr.Check(length);
  session.atr.clear();
  if (rc == IFD_ERROR_INSUFFICIENT_BUFFER) {
    // The card is powered all the same; its ATR is there to be asked for.
    UCHAR whole[MAX_ATR_SIZE];
    length = sizeof whole;
    if (IFDHGetCapabilities(kLun, TAG_IFD_ATR, &length, whole) != IFD_SUCCESS) __builtin_trap();
    session.atr.assign(whole, whole + length);
    if (session.atr.size() <= atr.size()) __builtin_trap();  // it would have fitted
    CheckAtr(session.atr);
    return;
  }
  if (rc != IFD_SUCCESS) {
    if (length != 0) __builtin_trap();
    return;
  }
  session.atr = atr.Written(length);
  CheckAtr(session.atr);
}

// The reader's GET DATA, or any APDU, in a short form that the input shapes.
Bytes ChooseApdu(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return SomeBytes(in, 270);
  Bytes apdu = {0xFF, in.ConsumeBool() ? uint8_t{0xCA} : in.ConsumeIntegral<uint8_t>(),
                in.ConsumeIntegralInRange<uint8_t>(0, 2), in.ConsumeBool() ? uint8_t{0} : in.ConsumeIntegral<uint8_t>()};
  if (in.ConsumeBool()) apdu.push_back(in.ConsumeIntegral<uint8_t>());
  return apdu;
}

// GET DATA for the historical bytes gives those of the ATR (which holds at most 15).
void CheckHistoricalBytes(const Bytes& apdu, const Bytes& answer, const Session& session) {
  const bool allOfIt = apdu.size() == 4 || (apdu.size() == 5 && apdu[4] == 0);
  if (!allOfIt || apdu[0] != 0xFF || apdu[1] != 0xCA || apdu[2] != 0x01 || apdu[3] != 0) return;
  if (answer.size() < 2 || answer[answer.size() - 2] != 0x90 || session.atr.size() < 5) return;
  const size_t inAtr = session.atr[1] & 0x0F;
  if (answer.size() - 2 < inAtr) __builtin_trap();
  if (!std::equal(session.atr.begin() + 4, session.atr.begin() + 4 + inAtr, answer.begin())) {
    __builtin_trap();
  }
}

void Transmit(FuzzedDataProvider& in, const Session& session) {
  const Bytes apdu = ChooseApdu(in);
  GuardedBuffer rx(in.ConsumeIntegralInRange<size_t>(0, 300));
  DWORD length = rx.size();
  SCARD_IO_HEADER send{SCARD_PROTOCOL_T1, 0};
  SCARD_IO_HEADER receive{0, 0};
  Bytes command = apdu;  // the driver's own copy, so that it cannot write into the caller's
  const RESPONSECODE rc = IFDHTransmitToICC(kLun, send, command.empty() ? nullptr : command.data(),
                                            static_cast<DWORD>(command.size()), rx.data(), &length,
                                            &receive);
  rx.Check(length);
  if (command != apdu) __builtin_trap();
  if (rc != IFD_SUCCESS) {
    if (length != 0) __builtin_trap();
    return;
  }
  if (length < 2 || receive.Protocol != SCARD_PROTOCOL_T1) __builtin_trap();  // a status word at least
  CheckHistoricalBytes(apdu, rx.Written(length), session);
}

void GetCapability(FuzzedDataProvider& in, const Session& session) {
  static constexpr DWORD kTags[] = {TAG_IFD_ATR, SCARD_ATTR_ATR_STRING, TAG_IFD_SIMULTANEOUS_ACCESS,
                                    TAG_IFD_THREAD_SAFE, TAG_IFD_SLOT_THREAD_SAFE,
                                    TAG_IFD_SLOTS_NUMBER, SCARD_ATTR_VENDOR_NAME,
                                    TAG_IFD_POLLING_THREAD_WITH_TIMEOUT};
  const DWORD tag = kTags[in.ConsumeIntegralInRange<size_t>(0, std::size(kTags) - 1)];
  GuardedBuffer value(in.ConsumeIntegralInRange<size_t>(0, 40));
  DWORD length = value.size();
  const RESPONSECODE rc = IFDHGetCapabilities(kLun, tag, &length, value.data());
  value.Check(length);
  // The ATR asked for while the card is still powered is the one power-up gave.
  if (rc == IFD_SUCCESS && tag == TAG_IFD_ATR && length != 0 && value.Written(length) != session.atr) {
    __builtin_trap();
  }
}

void Other(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      DWORD returned = 0;
      GuardedBuffer rx(in.ConsumeIntegralInRange<size_t>(0, 16));
      IFDHControl(kLun, in.ConsumeIntegral<DWORD>(), nullptr, 0, rx.data(), rx.size(), &returned);
      rx.Check(returned);
      break;
    }
    case 1: IFDHSetProtocolParameters(kLun, in.ConsumeIntegral<DWORD>(), 0, 0, 0, 0); break;
    default: IFDHSetCapabilities(kLun, in.ConsumeIntegral<DWORD>(), 0, nullptr); break;
  }
}

void RunOperations(FuzzedDataProvider& ops) {
  Session session;
  for (int step = 0; step < 10 && ops.remaining_bytes() > 0; ++step) {
    switch (ops.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: PowerUp(ops, session); break;
      case 1:
        IFDHPowerICC(kLun, IFD_POWER_DOWN, nullptr, nullptr);  // refused: no buffers
        {
          UCHAR atr[MAX_ATR_SIZE];
          DWORD length = sizeof atr;
          if (IFDHPowerICC(kLun, IFD_POWER_DOWN, atr, &length) != IFD_SUCCESS) __builtin_trap();
        }
        session.atr.clear();
        break;
      case 2:
      case 3: Transmit(ops, session); break;
      case 4:
        // A presence check that finds the card gone forgets it: so does the session.
        if (IFDHICCPresence(kLun) != IFD_ICC_PRESENT) session.atr.clear();
        break;
      default:
        if (ops.ConsumeBool()) {
          GetCapability(ops, session);
        } else {
          Other(ops);
        }
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const krdx::fuzz::InputParts parts = krdx::fuzz::SplitInput(data, size);
  FuzzedDataProvider ops(parts.calls, parts.callsSize);
  FuzzedDataProvider answers(parts.answers, parts.answersSize);

  krdx::sim::ReaderSim sim;
  sim.SetLogLimit(0);
  if (auto card = MakeCard(ops)) sim.PlaceCard(card);
  ReaderPeer peer(sim, answers);
  krdx::testsupport::MemoryNetwork network;
  network.Listen(kReaderPort, &peer);
  const krdx::testsupport::InstalledCalls installed(network);

  if (IFDHCreateChannelByName(kLun, const_cast<LPSTR>(kDeviceName)) != IFD_SUCCESS) __builtin_trap();
  RunOperations(ops);
  if (IFDHCloseChannel(kLun) != IFD_SUCCESS) __builtin_trap();
  if (network.OpenSockets() != 0) __builtin_trap();  // closing the channel closed its link
  return 0;
}
