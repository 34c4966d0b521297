/*
 * Plays the reader's side of the link, one command frame at a time. HandleFrame unmasks and checks
 * the frame, lets Run act on the settings and the card, wraps the outcome with BuildAnswer, then
 * applies at most one queued fault and records the exchange. Settings, card, faults and log share
 * one mutex that is not recursive: the public methods take it, while the private helpers expect it
 * to be held already.
 */
#include "sim/ReaderSim.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "reader/FrameConstants.h"

namespace krdx::sim {
namespace {

// Gives the key's bytes low byte first, repeating every four: for key 0x44332211, i = 0 gives 0x11
// and i = 5 gives 0x22.
uint8_t KeyByte(uint32_t key, size_t i) { return static_cast<uint8_t>(key >> (8 * (i % 4))); }

constexpr uint8_t kRegisterFollowUpIndex = 0x37;
constexpr uint8_t kRegisterFollowUpValue = 0xB1;

// Register access modes of command 213.
constexpr uint8_t kRegisterRead = 0;
constexpr uint8_t kRegisterWrite = 1;

bool IsCardTypeLetter(uint8_t letter) {
  return letter == 'A' || letter == 'B' || letter == 'C' || letter == 'F';
}

}  // namespace

ReaderSim::ReaderSim()
    : mcuSerial_{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76},
      delayHook_([](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

// The old card loses the field before the new one gains it. Placing the card that is already there
// therefore switches its field off and on again.
void ReaderSim::PlaceCard(std::shared_ptr<Card> card) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (card_) card_->OnFieldOff();
  card_ = std::move(card);
  if (card_) card_->OnFieldOn();
}

void ReaderSim::RemoveCard() { PlaceCard(nullptr); }

std::shared_ptr<Card> ReaderSim::CardOnField() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return card_;
}

void ReaderSim::SetDeviceSerial(uint32_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceSerial_ = serial;
}

void ReaderSim::SetDeviceType(uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceType_ = type;
}

void ReaderSim::SetMcuSerial(const Bytes& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  mcuSerial_ = serial;
}

void ReaderSim::SetRegister(uint8_t index, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  registers_[index] = value;
}

// A register that was never written reads as 0, as it does through the register command.
uint8_t ReaderSim::Register(uint8_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = registers_.find(index);
  return it == registers_.end() ? 0 : it->second;
}

// Takes no lock itself, because SetRegister does and the mutex cannot be locked twice by one
// thread.
void ReaderSim::EnableRegisterFollowUp() {
  SetRegister(kRegisterFollowUpIndex, kRegisterFollowUpValue);
}

std::optional<uint16_t> ReaderSim::LastBeep() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastBeep_;
}

std::optional<uint8_t> ReaderSim::CardTypeLetter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cardTypeLetter_;
}

void ReaderSim::ForceNextAnswerSequence(uint8_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  forcedSequence_ = sequence;
}

void ReaderSim::InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

void ReaderSim::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

size_t ReaderSim::PendingFaults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_.size();
}

// An empty hook is allowed: a late answer then comes without any delay.
void ReaderSim::SetDelayHook(DelayHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  delayHook_ = std::move(hook);
}

std::vector<CommandRecord> ReaderSim::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<CommandRecord>(log_.begin(), log_.end());
}

std::optional<CommandRecord> ReaderSim::LastCommand() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (log_.empty()) return std::nullopt;
  return log_.back();
}

void ReaderSim::SetLogLimit(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies at once: lowering the limit drops the oldest records, and 0 empties the log.
  logLimit_ = limit;
  while (log_.size() > logLimit_) log_.pop_front();
}

uint64_t ReaderSim::CommandCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandCount_;
}

// The command count is kept, so it can exceed the number of records in the log.
void ReaderSim::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

void ReaderSim::SetObserver(CommandObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

// Removes and returns the first queued fault that fits this code. Faults for other codes keep
// their place: with one for code 52 queued before one for any code, command 31 takes the second
// and the first goes on waiting. Call with the mutex held.
std::optional<Fault> ReaderSim::TakeFault(uint8_t code) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->onlyCode < 0 || it->onlyCode == code) {
      Fault fault = *it;
      faults_.erase(it);
      return fault;
    }
  }
  return std::nullopt;
}

// The length byte sets the limit on data: 251 bytes give a length of 255, and one more would wrap
// to 0. Callers must keep within that; FromCard does so for card data. With no data the length is
// 4 and the frame has 5 bytes.
Bytes ReaderSim::BuildAnswer(uint32_t key, uint8_t sequence, uint8_t status,
                             const Bytes& data) const {
  // L counts sequence, status, data length, data and checksum.
  const size_t length = data.size() + 4;
  Bytes frame(length + 1, 0);
  frame[0] = static_cast<uint8_t>(length);
  frame[1] = sequence;
  frame[2] = status;
  frame[3] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), frame.begin() + 4);
  // Everything between the length byte and the checksum is masked.
  for (size_t i = 0; i + 1 < length; ++i) {
    frame[1 + i] ^= static_cast<uint8_t>(i) ^ KeyByte(key, i) ^ KeyByte(kAnswerMaskConstant, i);
  }
  // Summed after masking, over the length byte and the masked bytes, so that the XOR of the whole
  // frame as sent is 0.
  uint8_t sum = 0;
  for (size_t j = 0; j < length; ++j) sum ^= frame[j];
  frame[length] = sum;
  return frame;
}

// Turns a card's result into a reply. Data of 252 bytes or more becomes an error rather than being
// cut, because the host could not tell a shortened answer from a whole one.
ReaderSim::Reply ReaderSim::FromCard(bool answered, const Bytes& data) const {
  if (!answered) return Reply{false, kErrNoCard, {}};
  if (data.size() > static_cast<size_t>(kMaxAnswerData)) {
    return Reply{false, kErrAnswerTooLong, {}};
  }
  return Reply{true, 0, data};
}

// Tells the two payload forms apart by length alone. For 01 02 and two more bytes, the long count
// is 258 and does not fit, but the short count 2 does, so mode 1 is used. For 00 02 and two more
// bytes both fit and the long form wins. At least one byte must follow the two leading ones.
ReaderSim::Reply ReaderSim::RunCardTransfer(const Bytes& payload) {
  const Reply bad{false, kErrBadPayload, {}};
  if (payload.size() < 3) return bad;
  const size_t n = payload.size();
  // The short form is [mode][count][count bytes], the long form [high][low][bytes]. With
  // a first byte of 0 the two read the same; the reader then takes the bytes as a block
  // (command mode 0 is the block mode). Otherwise at most one reading fits the length.
  const size_t shortCount = payload[1];
  const size_t longCount = (static_cast<size_t>(payload[0]) << 8) | payload[1];
  const bool longForm = longCount + 2 == n;
  const bool shortForm = !longForm && shortCount + 2 == n;
  if (!longForm && !shortForm) return bad;
  // Checked after the length, so a malformed payload is reported as such even on an empty field.
  if (!card_) return Reply{false, kErrNoCard, {}};
  Bytes in(payload.begin() + 2, payload.end());
  Bytes out;
  const bool answered = longForm ? card_->TransferBlock(in, out)
                                 : card_->TransferShort(payload[0], in, out);
  return FromCard(answered, out);
}

// Runs one well-formed command with the mutex held. Each case checks the payload before it looks
// at the card, so a bad payload changes nothing. A card without the family that a command needs is
// treated like an empty field.
ReaderSim::Reply ReaderSim::Run(uint8_t code, const Bytes& payload) {
  const Reply bad{false, kErrBadPayload, {}};
  const Reply noCard{false, kErrNoCard, {}};
  Bytes out;
  switch (code) {
    case kCmdRequest:
      if (payload.size() != 1) return bad;
      if (!card_ || !card_->HasFamily(CardFamily::kTypeA)) return noCard;
      {
        const bool answered = card_->RequestA(payload[0], out);
        return FromCard(answered, out);
      }
    case kCmdAnticoll:
      if (!payload.empty()) return bad;
      if (!card_ || !card_->HasFamily(CardFamily::kTypeA)) return noCard;
      {
        const bool answered = card_->AnticollA(out);
        return FromCard(answered, out);
      }
    case kCmdSelect: {
      if (payload.size() != 4) return bad;
      if (!card_ || !card_->HasFamily(CardFamily::kTypeA)) return noCard;
      const uint8_t uid4[4] = {payload[0], payload[1], payload[2], payload[3]};
      {
        const bool answered = card_->SelectA(uid4, out);
        return FromCard(answered, out);
      }
    }
    case kCmdBeep:
      if (payload.size() != 2) return bad;
      // Low byte first: 2C 01 is stored as 0x012C, which is 300.
      lastBeep_ = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
      return Reply{};
    case kCmdCardTransfer:
      return RunCardTransfer(payload);
    case kCmdSetCardType:
      if (payload.size() != 1 || !IsCardTypeLetter(payload[0])) return bad;
      cardTypeLetter_ = payload[0];
      return Reply{};
    case kCmdRequestB:
      if (payload.size() != 1) return bad;
      if (!card_ || !card_->HasFamily(CardFamily::kTypeB)) return noCard;
      {
        const bool answered = card_->RequestB(payload[0], out);
        return FromCard(answered, out);
      }
    case kCmdSelectB:
      if (!payload.empty()) return bad;
      if (!card_ || !card_->HasFamily(CardFamily::kTypeB)) return noCard;
      {
        const bool answered = card_->SelectB(out);
        return FromCard(answered, out);
      }
    case kCmdGetDeviceNo: {
      if (!payload.empty()) return bad;
      Reply reply;
      // Both numbers go out low byte first: serial 0x12345678 becomes 78 56 34 12.
      for (int i = 0; i < 4; ++i) reply.data.push_back(static_cast<uint8_t>(deviceSerial_ >> (8 * i)));
      for (int i = 0; i < 4; ++i) reply.data.push_back(static_cast<uint8_t>(deviceType_ >> (8 * i)));
      return reply;
    }
    case kCmdGetMcuSerialNo:
      if (!payload.empty()) return bad;
      // Passed through FromCard for its size check, since SetMcuSerial accepts any length.
      return FromCard(true, mcuSerial_);
    case kCmdReaderRegister: {
      if (payload.size() != 3) return bad;
      const uint8_t mode = payload[0], index = payload[1], value = payload[2];
      // A write goes on to the lookup below, so its answer carries the value just stored. A read
      // ignores the value byte but still needs it for the payload length.
      if (mode == kRegisterWrite) {
        registers_[index] = value;
      } else if (mode != kRegisterRead) {
        return bad;
      }
      auto it = registers_.find(index);
      // Data byte 0 echoes the index, data byte 1 is the register's value.
      return Reply{true, 0, {index, it == registers_.end() ? uint8_t{0} : it->second}};
    }
    default:
      return Reply{false, kErrUnknownCommand, {}};
  }
}

// Every frame, however broken, gets an answer built for it and is counted; only a fault can leave
// the result empty. The steps are ordered: the key must be known before unmasking, and the answer
// must be complete before a fault damages it.
Bytes ReaderSim::HandleFrame(const Bytes& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  CommandRecord record;
  record.frame = frame;
  // Key bytes that a short frame lacks stay 0, and the answer is masked with that partial key.
  for (size_t i = 0; i < 4 && 1 + i < frame.size(); ++i) {
    record.key |= static_cast<uint32_t>(frame[1 + i]) << (8 * i);
  }
  uint8_t sum = 0;
  for (uint8_t b : frame) sum ^= b;
  // The checksum byte is part of the sum, so an intact frame gives 0. An empty frame would too,
  // hence the extra test.
  record.checksumOk = !frame.empty() && sum == 0;

  // Unmask everything from the sequence number up to (not including) the checksum.
  Bytes plain = frame;
  // The index is added to rather than subtracted from the size, which would wrap around for frames
  // shorter than the header.
  for (size_t i = 0; 5 + i + 1 < plain.size(); ++i) {
    plain[5 + i] ^= KeyByte(record.key, i) ^ static_cast<uint8_t>(i);
  }

  Reply reply;
  bool wellFormed = plain.size() >= static_cast<size_t>(kCommandOverhead);
  if (wellFormed) {
    record.sequence = plain[5];
    record.code = plain[6];
    // High byte first, unlike the key.
    const size_t n = (static_cast<size_t>(plain[7]) << 8) | plain[8];
    const size_t total = n + kCommandOverhead;
    const uint8_t lengthByte =
        total <= static_cast<size_t>(kShortFrameLimit) ? static_cast<uint8_t>(total - 1)
                                                       : kLongFrameMarker;
    // The announced length, the real size and the length byte must all agree. A frame short enough
    // for a plain length byte is refused if it uses the long marker.
    wellFormed = total == plain.size() && plain[0] == lengthByte;
    // Cannot wrap, as the size was checked above. It caps the copy when the frame announces more
    // payload than it holds, so the record keeps what did arrive.
    const size_t available = plain.size() - kCommandOverhead;
    record.payload.assign(plain.begin() + kCommandHeaderSize,
                          plain.begin() + kCommandHeaderSize + std::min(n, available));
  } else if (plain.size() > 6) {
    record.sequence = plain[5];
    record.code = plain[6];
  }

  // Framing is judged first: a frame that is both cut short and wrong in its checksum reports
  // kErrBadFrame. The command runs only when both are right.
  if (!wellFormed) {
    reply = Reply{false, kErrBadFrame, {}};
  } else if (!record.checksumOk) {
    reply = Reply{false, kErrBadChecksum, {}};
  } else {
    reply = Run(record.code, record.payload);
  }

  // Taken after the command has run, so a spoilt answer does not undo its effects: a beep is still
  // stored and the card has still acted. Rejected frames use up faults as well.
  std::optional<Fault> fault = TakeFault(record.code);
  uint8_t status = reply.ok ? 0 : kStatusFailure;
  Bytes data = reply.ok ? reply.data : Bytes{reply.error};
  if (fault && fault->kind == FaultKind::kStatusError) {
    status = fault->status == 0 ? kStatusFailure : fault->status;
    data = Bytes{fault->errorByte};
  }
  // Wraps from 255 to 0. A forced value is spent here even if a fault then withholds the answer.
  const uint8_t sequence =
      forcedSequence_ ? *forcedSequence_ : static_cast<uint8_t>(record.sequence + 1);
  forcedSequence_.reset();
  Bytes answer = BuildAnswer(record.key, sequence, status, data);

  if (fault) {
    switch (fault->kind) {
      case FaultKind::kBadChecksum:
        // XOR with a value other than 0 is sure to change the checksum.
        answer.back() ^= 0x5A;
        break;
      case FaultKind::kZeroLength:
        answer = Bytes{0};
        break;
      case FaultKind::kShortAnswer: {
        const size_t withheld = std::max<uint32_t>(fault->withheld, 1);
        // The length byte is always left, so that the host starts waiting for the rest. Of a
        // 5-byte answer, withholding 2 sends 3 bytes and withholding 9 sends 1.
        answer.resize(answer.size() > withheld ? answer.size() - withheld : 1);
        break;
      }
      case FaultKind::kNoAnswer:
        answer.clear();
        break;
      case FaultKind::kLateAnswer:
        // The mutex stays locked meanwhile, so other threads calling the simulator wait out the
        // delay too.
        if (delayHook_) delayHook_(fault->delayMs);
        break;
      case FaultKind::kStatusError:
        break;
    }
  }

  record.answer = answer;
  record.answerStatus = status;
  record.answerData = data;
  ++commandCount_;
  // Must come before the log step, which moves the record away.
  if (observer_) observer_(record);
  if (logLimit_ > 0) {
    log_.push_back(std::move(record));
    while (log_.size() > logLimit_) log_.pop_front();
  }
  return answer;
}

}  // namespace krdx::sim
