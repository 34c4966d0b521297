// A contactless CPU card: ISO/IEC 14443-3 Type A underneath, ISO/IEC 14443-4 block
// transmission (T=CL) from the card's side on top.
//
// After a select, a RATS (E0 xx) activates it: it answers its ATS and takes the CID
// and frame size the host asked for. From then on each command-14 block is an ISO/IEC
// 14443-4 block: an I-block carries an APDU for the handler, and the card answers with
// I-blocks carrying the block number rules of the card's side (its block number starts
// at 1 and toggles with every I-block received). An answer longer than the card's send
// block size goes out as chained I-blocks, each waiting for the host's R(ACK); the card
// may ask for waiting time (S(WTX)) before answering. Blocks the card must ignore (a
// CID it does not support or that is not its own, NAD, undefined PCBs) get no answer.
//
// For tests it keeps a log of every block it received and of every APDU handed to the
// handler, and can be told to send raw blocks in place of its protocol answers.
//
// Thread safety: the reader simulator calls the hooks with its own lock held; the
// card's log and settings have a lock of their own so a test thread may read them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/cards/TypeACard.h"

namespace krdx::sim {

// The interface bytes of an ATS; absent ones are left out and T0 says so.
struct AtsParameters {
  uint8_t fsci = 8;  // the card's own frame size index (256 bytes)
  std::optional<uint8_t> ta;
  std::optional<uint8_t> tb;
  std::optional<uint8_t> tc;  // bit 0x02: CID supported, bit 0x01: NAD supported
  Bytes historical;
};

// TL, T0, the interface bytes present and the historical bytes.
Bytes BuildAts(const AtsParameters& parameters);

// An APDU -> answer table; a command matches when the APDU begins with its bytes, and
// the first match wins. Answers include SW1 SW2.
struct ApduRule {
  Bytes command;
  Bytes answer;
};
using ApduHandler = std::function<Bytes(const Bytes& apdu)>;
ApduHandler TableHandler(std::vector<ApduRule> rules);
// Answer to an APDU no rule matches: "instruction not supported".
extern const Bytes kUnknownInstruction;

class CpuCard : public TypeACard {
 public:
  // Asks for waiting time before every answer, without end.
  static constexpr int kWtxForever = -1;

  struct Options {
    uint16_t atqa = 0x0004;
    Bytes uid = {0x3A, 0x5C, 0x21, 0x9E};
    uint8_t sak = 0x20;  // ISO/IEC 14443-4 compliant
    Bytes ats = {0x05, 0x78, 0x80, 0x70, 0x02};
    // Largest block the card sends (PCB, CID and data); also bounded by the host's
    // frame size from the RATS, less the two CRC bytes.
    size_t maxSendBlock = 64;
    // S(WTX) requests before each answer to an I-block, and the WTXM they carry.
    int wtxRequests = 0;
    uint8_t wtxm = 1;
    // Also ask for waiting time before every further block of a chained answer.
    bool wtxBeforeChainedBlocks = false;
    // The card must be selected (ISO/IEC 14443-3 ACTIVE) before it takes a RATS.
    bool requireSelect = true;
  };

  // The default card: the ATS above and the default APDU table.
  CpuCard();
  CpuCard(Options options, ApduHandler handler);

  std::string Describe() const override { return "CPU card"; }

  void OnFieldOn() override;
  void OnFieldOff() override;
  // A request starts the card afresh: it leaves the block protocol.
  bool RequestA(uint8_t mode, Bytes& atqa) override;
  // Long form of command 14: one ISO/IEC 14443-4 block.
  bool TransferBlock(const Bytes& block, Bytes& out) override;
  // Short form: the reader hands the APDU over as it is.
  bool TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) override;
  bool Transfer(const Bytes& in, Bytes& out) override { return TransferBlock(in, out); }

  // Blocks to send, in order, in place of the card's next protocol answers (one per
  // block received after the RATS), for hosts facing a misbehaving card.
  void QueueRawReply(Bytes block);

  // What the card received: every long-form block, the RATS included.
  std::vector<Bytes> ReceivedBlocks() const;
  // The APDUs handed to the handler, whole (a chained command joined first); the
  // handler runs with the card's lock held and must not call back into the card.
  std::vector<Bytes> ReceivedApdus() const;
  void ClearLog();
  bool activated() const;
  // I-blocks whose block number was not the one the host should have sent.
  int blockNumberErrors() const;

 private:
  enum class Phase { kIdle, kAnswering, kChaining, kWaiting };

  void Restart();
  bool HandleRats(const Bytes& block, Bytes& out);
  bool HandleIBlock(uint8_t pcb, const Bytes& info, bool withCid, Bytes& out);
  bool HandleRBlock(uint8_t pcb, bool withCid, Bytes& out);
  bool HandleWtxResponse(const Bytes& rest, bool withCid, Bytes& out);
  // The next block of the pending answer (or a WTX request before it) into out.
  void SendNextBlock(bool withCid, Bytes& out);
  size_t SendBlockLimit() const;

  mutable std::mutex mutex_;
  Options options_;
  ApduHandler handler_;
  bool cidSupported_ = false;
  bool activated_ = false;
  uint8_t cid_ = 0;
  size_t hostFrameSize_ = 256;
  uint8_t blockNumber_ = 1;
  Phase phase_ = Phase::kIdle;
  Bytes inbound_;          // a chained command APDU gathered so far
  Bytes pending_;          // the answer APDU still to send
  size_t sentUpTo_ = 0;    // bytes of pending_ in blocks already sent
  Bytes lastBlock_;        // for an R(ACK) that repeats our block number
  int wtxLeft_ = 0;        // S(WTX) requests still to make before the next block
  std::deque<Bytes> rawReplies_;
  std::vector<Bytes> receivedBlocks_;
  std::vector<Bytes> receivedApdus_;
  int blockNumberErrors_ = 0;
};

}  // namespace krdx::sim
