// The card's side of ISO/IEC 14443-4: activation by RATS, the PICC's block-number
// rules, answer chaining with R(ACK), waiting-time requests and S(DESELECT).
#include "sim/cards/CpuCard.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "sim/CardFactory.h"

namespace krdx::sim {

namespace {

constexpr uint8_t kRats = 0xE0;
constexpr uint8_t kPcbBlockNumber = 0x01;
constexpr uint8_t kPcbNad = 0x04;
constexpr uint8_t kPcbCid = 0x08;
// Chaining and NAK are the same bit; whether the block is an I-block or an R-block decides which
// one it means.
constexpr uint8_t kPcbChaining = 0x10;
constexpr uint8_t kPcbNak = 0x10;
constexpr uint8_t kIBlock = 0x02;
constexpr uint8_t kRBlock = 0xA2;
constexpr uint8_t kSDeselect = 0xC2;
constexpr uint8_t kSWtx = 0xF2;
constexpr size_t kCrcLength = 2;

// FSD by FSDI (ISO/IEC 14443-4); indices above 8 were reserved and count as 256.
constexpr size_t kFrameSizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};

// T0's presence bits (ISO/IEC 14443-4); TA, TB and TC follow T0 in that order.
constexpr uint8_t kTaPresent = 0x10;
constexpr uint8_t kTbPresent = 0x20;
constexpr uint8_t kTcPresent = 0x40;
constexpr uint8_t kTcCidSupported = 0x02;

// TC's CID bit; an ATS cut short, before TC or by its own TL, has no TC.
bool AtsSupportsCid(const Bytes& ats) {
  const size_t length = ats.empty() ? 0 : std::min<size_t>(ats[0], ats.size());
  if (length < 2 || !(ats[1] & kTcPresent)) return false;
  size_t tc = 2;
  if (ats[1] & kTaPresent) ++tc;
  if (ats[1] & kTbPresent) ++tc;
  return tc < length && (ats[tc] & kTcCidSupported);
}

// The answer is the same on every call, not random.
Bytes ChallengeAnswer() {
  return {0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x41, 0xB2, 0x6D, 0x90, 0x00};
}

Bytes ReadBinaryAnswer() {
  Bytes answer;
  for (int i = 0; i < 200; ++i) answer.push_back(static_cast<uint8_t>(i));
  answer.push_back(0x90);
  answer.push_back(0x00);
  return answer;
}

// krdx-sim --card cpu: the default CPU card (ATS 05 78 80 70 02, CID supported).
const bool kRegistered = RegisterCardKind(
    "cpu",
    "contactless CPU card (ISO/IEC 14443-4): SELECT by name, GET CHALLENGE, a 200-byte "
    "READ BINARY",
    [] { return std::make_shared<CpuCard>(); });

}  // namespace

const Bytes kUnknownInstruction = {0x6D, 0x00};

Bytes BuildAts(const AtsParameters& parameters) {
  Bytes ats = {0x00, static_cast<uint8_t>(parameters.fsci & 0x0F)};
  if (parameters.ta) {
    ats[1] |= kTaPresent;
    ats.push_back(*parameters.ta);
  }
  if (parameters.tb) {
    ats[1] |= kTbPresent;
    ats.push_back(*parameters.tb);
  }
  if (parameters.tc) {
    ats[1] |= kTcPresent;
    ats.push_back(*parameters.tc);
  }
  ats.insert(ats.end(), parameters.historical.begin(), parameters.historical.end());
  ats[0] = static_cast<uint8_t>(ats.size());
  return ats;
}

ApduHandler TableHandler(std::vector<ApduRule> rules) {
  return [rules = std::move(rules)](const Bytes& apdu) {
    for (const ApduRule& rule : rules) {
      // The size test keeps std::equal from reading past a short APDU. A rule with an empty
      // command matches everything, so rules after it are never reached.
      if (apdu.size() >= rule.command.size() &&
          std::equal(rule.command.begin(), rule.command.end(), apdu.begin())) {
        return rule.answer;
      }
    }
    return kUnknownInstruction;
  };
}

CpuCard::CpuCard()
    : CpuCard(Options{}, TableHandler({
                             {{0x00, 0xA4, 0x04, 0x00}, {0x90, 0x00}},  // SELECT by name
                             {{0x00, 0x84, 0x00, 0x00, 0x08}, ChallengeAnswer()},
                             {{0x00, 0xB0, 0x00, 0x00}, ReadBinaryAnswer()},
                         })) {}

// The base class is built first and reads options before the move into options_; the constructor
// body must therefore use options_.
CpuCard::CpuCard(Options options, ApduHandler handler)
    : TypeACard(options.atqa, options.uid, options.sak),
      options_(std::move(options)),
      handler_(std::move(handler)) {
  cidSupported_ = AtsSupportsCid(options_.ats);
}

// Drops the block protocol state but keeps the logs, the error count and the queued raw replies.
// Callers hold mutex_.
void CpuCard::Restart() {
  activated_ = false;
  cid_ = 0;
  hostFrameSize_ = 256;
  blockNumber_ = 1;
  phase_ = Phase::kIdle;
  pending_.clear();
  inbound_.clear();
  sentUpTo_ = 0;
  lastBlock_.clear();
  wtxLeft_ = 0;
}

void CpuCard::OnFieldOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  TypeACard::OnFieldOn();
  Restart();
}

void CpuCard::OnFieldOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  TypeACard::OnFieldOff();
  Restart();
}

bool CpuCard::RequestA(uint8_t mode, Bytes& atqa) {
  std::lock_guard<std::mutex> lock(mutex_);
  Restart();
  return TypeACard::RequestA(mode, atqa);
}

void CpuCard::QueueRawReply(Bytes block) {
  std::lock_guard<std::mutex> lock(mutex_);
  rawReplies_.push_back(std::move(block));
}

std::vector<Bytes> CpuCard::ReceivedBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receivedBlocks_;
}

std::vector<Bytes> CpuCard::ReceivedApdus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receivedApdus_;
}

void CpuCard::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  receivedBlocks_.clear();
  receivedApdus_.clear();
  blockNumberErrors_ = 0;
}

bool CpuCard::activated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activated_;
}

int CpuCard::blockNumberErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blockNumberErrors_;
}

// Skips the block layer: it needs no RATS, asks for no waiting time and does no chaining, but
// shares the handler and the APDU log with the long form.
bool CpuCard::TransferShort(uint8_t /*mode*/, const Bytes& apdu, Bytes& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  receivedApdus_.push_back(apdu);
  out = handler_(apdu);
  return true;
}

bool CpuCard::TransferBlock(const Bytes& block, Bytes& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  receivedBlocks_.push_back(block);
  if (block.empty()) return false;
  // Tested ahead of activated_, so a further RATS can start the protocol again on a card that is
  // already active.
  if (block[0] == kRats && block.size() == 2) return HandleRats(block, out);
  if (!activated_) return false;  // without a RATS the card speaks no blocks
  // Taken before the block is parsed, so block number and phase stay as they were, and even a
  // block the card would ignore uses up a reply.
  if (!rawReplies_.empty()) {
    out = std::move(rawReplies_.front());
    rawReplies_.pop_front();
    return true;
  }

  const uint8_t pcb = block[0];
  size_t position = 1;
  const bool withCid = (pcb & kPcbCid) != 0;
  if (withCid) {
    // A card without CID support, or with another CID, must not answer.
    if (!cidSupported_ || block.size() < 2 || (block[1] & 0x0F) != cid_) return false;
    ++position;
  }
  const Bytes rest(block.begin() + static_cast<std::ptrdiff_t>(position), block.end());

  // The mask drops the bits that vary within a block type: number, CID, NAD and chaining. PCB 13,
  // a chained block with number 1, gives 02 and is an I-block.
  if ((pcb & 0xE2) == kIBlock) {
    if (pcb & kPcbNad) return false;  // no NAD support
    return HandleIBlock(pcb, rest, withCid, out);
  }
  // PCB BB, a NAK with CID and number 1, gives A2 under this mask. The NAD bit stays in it, so an
  // R-block with that bit set falls through and is ignored.
  if ((pcb & 0xE6) == kRBlock) return HandleRBlock(pcb, withCid, out);
  if ((pcb & 0xF7) == kSWtx) return HandleWtxResponse(rest, withCid, out);
  if ((pcb & 0xF7) == kSDeselect) {
    out = {pcb};
    // The CID must be copied before Restart sets it to 0. After that the card ignores blocks until
    // a new RATS.
    if (withCid) out.push_back(cid_);
    Restart();
    return true;
  }
  return false;  // undefined PCB: ignored
}

bool CpuCard::HandleRats(const Bytes& block, Bytes& out) {
  if (options_.requireSelect && state() != State::kActive) return false;
  // Comes before the assignments below, since it would reset the frame size, the CID and the
  // activation.
  Restart();
  const uint8_t fsdi = block[1] >> 4;
  // The RATS E0 51 has FSDI 5 and CID 1, which gives 64-byte frames.
  hostFrameSize_ = kFrameSizes[std::min<size_t>(fsdi, 8)];
  cid_ = block[1] & 0x0F;
  activated_ = true;
  out = options_.ats;
  return true;
}

bool CpuCard::HandleIBlock(uint8_t pcb, const Bytes& info, bool withCid, Bytes& out) {
  // The host toggles its block number with every I-block it receives, so it sends the
  // opposite of the card's current one.
  if ((pcb & kPcbBlockNumber) == blockNumber_) ++blockNumberErrors_;
  // Toggled even when the number was wrong: the error is only counted and the block is processed.
  // The card starts at 1, so the host's first I-block carries 0 and the answer goes out with 0
  // too.
  blockNumber_ ^= kPcbBlockNumber;

  inbound_.insert(inbound_.end(), info.begin(), info.end());
  if (pcb & kPcbChaining) {
    // Acknowledges one part of a chained command; the handler runs only when a block without the
    // chaining bit arrives.
    out = {static_cast<uint8_t>(kRBlock | blockNumber_ | (withCid ? kPcbCid : 0))};
    if (withCid) out.push_back(cid_);
    lastBlock_ = out;
    return true;
  }
  receivedApdus_.push_back(inbound_);
  pending_ = handler_(inbound_);
  inbound_.clear();
  sentUpTo_ = 0;
  // Set before SendNextBlock, which sends a waiting-time request instead of data while this is not
  // zero.
  wtxLeft_ = options_.wtxRequests;
  SendNextBlock(withCid, out);
  return true;
}

bool CpuCard::HandleRBlock(uint8_t pcb, bool withCid, Bytes& out) {
  const uint8_t number = pcb & kPcbBlockNumber;
  const bool nak = (pcb & kPcbNak) != 0;
  if (phase_ == Phase::kChaining && !nak && number != blockNumber_) {
    // Acknowledges our last chained block: on to the next one.
    blockNumber_ ^= kPcbBlockNumber;
    wtxLeft_ = options_.wtxBeforeChainedBlocks ? options_.wtxRequests : 0;
    SendNextBlock(withCid, out);
    return true;
  }
  // Holds for ACK and NAK alike, and the stored block goes out byte for byte, whether it was data,
  // an R(ACK) or a waiting-time request.
  if (number == blockNumber_ && !lastBlock_.empty()) {
    out = lastBlock_;  // the host asks for our last block again
    return true;
  }
  // The number differs and there is nothing to continue, so the card states its own number and
  // changes no state; the host can tell from it that its last block did not arrive.
  out = {static_cast<uint8_t>(kRBlock | blockNumber_ | (withCid ? kPcbCid : 0))};
  if (withCid) out.push_back(cid_);
  return true;
}

bool CpuCard::HandleWtxResponse(const Bytes& rest, bool withCid, Bytes& out) {
  // Only an answer to our own request, with the WTXM we asked for, counts.
  if (phase_ != Phase::kWaiting || rest.size() != 1 || rest[0] != options_.wtxm) return false;
  // Sends the next request if more are left, otherwise the data that was held back.
  SendNextBlock(withCid, out);
  return true;
}

size_t CpuCard::SendBlockLimit() const {
  // Cannot wrap around, as the smallest host frame size is 16.
  const size_t limit = std::min(options_.maxSendBlock, hostFrameSize_ - kCrcLength);
  return std::max<size_t>(limit, 3);  // room for PCB, CID and one data byte
}

void CpuCard::SendNextBlock(bool withCid, Bytes& out) {
  const uint8_t cidBit = withCid ? kPcbCid : 0;
  if (wtxLeft_ != 0) {
    // A negative count is never lowered, which is how kWtxForever keeps asking without end.
    if (wtxLeft_ > 0) --wtxLeft_;
    out = {static_cast<uint8_t>(kSWtx | cidBit)};
    if (withCid) out.push_back(cid_);
    out.push_back(options_.wtxm);
    phase_ = Phase::kWaiting;
    lastBlock_ = out;
    return;
  }
  const size_t header = withCid ? 2 : 1;
  // With a 64-byte limit and no CID there is room for 63 bytes, so the 202-byte READ BINARY answer
  // goes out as 63, 63, 63 and 13.
  const size_t room = SendBlockLimit() - header;
  const size_t remaining = pending_.size() - sentUpTo_;
  // Strictly greater, so an answer that just fits goes out unchained. An empty answer still yields
  // an I-block, without data.
  const bool chaining = remaining > room;
  const size_t chunk = chaining ? room : remaining;
  out = {static_cast<uint8_t>(kIBlock | blockNumber_ | cidBit | (chaining ? kPcbChaining : 0))};
  if (withCid) out.push_back(cid_);
  const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(sentUpTo_);
  out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(chunk));
  sentUpTo_ += chunk;
  // Only the chaining phase lets HandleRBlock take an ACK as a call for the next block.
  phase_ = chaining ? Phase::kChaining : Phase::kIdle;
  lastBlock_ = out;
}

}  // namespace krdx::sim
