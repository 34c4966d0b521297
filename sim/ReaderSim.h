// The simulated card reader, written from the device's side of the reader link.
//
// ReaderSim takes one whole command frame at a time (as the link layers below cut it out
// of their byte streams or pieces), unmasks it, runs the command against its settings and
// the card on its field, and builds the masked, checksummed answer frame. It knows no
// transport; StreamFramer, HidReportFramer, TransferAdapter and the servers carry frames.
//
// Thread safety: every public member locks the simulator, so a test thread may change
// settings or read the log while a server thread answers frames. The card hooks and the
// delay hook run with the lock held and must not call back into the simulator.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/Card.h"

namespace krdx::sim {

// The reader's own error codes (first data byte of an answer with status not 0).
// The host reports them as its error code, so they avoid the host's own 1, 3, 4 and 5.
enum ReaderError : uint8_t {
  kErrNoCard = 0x10,          // no card on the field, or the card did not answer
  kErrBadChecksum = 0x11,     // the command's XOR checksum is wrong
  kErrUnknownCommand = 0x12,  // command code not implemented
  kErrBadPayload = 0x13,      // payload length or contents do not fit the command
  kErrAnswerTooLong = 0x14,   // the card's answer does not fit one answer frame
  kErrBadFrame = 0x15,        // frame shorter than its header, or cut short by the link
};

// Status byte of a failed command (any value but 0 means failure).
constexpr uint8_t kStatusFailure = 0x01;
// An answer frame's length byte counts at most 255 bytes: sequence, status, length,
// data and checksum, which leaves 251 data bytes.
constexpr int kMaxAnswerData = 251;

// Device type of a reader the host does not know, for "Device Type Error" tests.
constexpr uint32_t kUnknownDeviceType = 0x4242;

enum class FaultKind {
  kBadChecksum,  // answer's checksum byte is wrong
  kZeroLength,   // a lone length byte 0 in place of the answer
  kShortAnswer,  // the length byte announces more bytes than are sent
  kStatusError,  // status kStatusFailure (or `status`) with `errorByte` as the data
  kNoAnswer,     // nothing at all comes back
  kLateAnswer,   // the delay hook runs with `delayMs` before the normal answer
};

// A fault is armed for one command; the next command (with `onlyCode`, any command when
// it is negative) consumes it. Several may be queued; they apply in order.
struct Fault {
  FaultKind kind;
  uint8_t errorByte = 0;      // kStatusError: the reader's error code sent
  uint8_t status = kStatusFailure;  // kStatusError: the status byte sent (0 counts as 1)
  uint32_t withheld = 1;      // kShortAnswer: bytes left off the end (at least 1)
  uint32_t delayMs = 3500;    // kLateAnswer: delay passed to the delay hook
  int onlyCode = -1;          // only a command with this code consumes the fault
};

// One command as the reader received it, unmasked.
struct CommandRecord {
  Bytes frame;          // the whole frame, length byte, key and checksum as received
  uint32_t key = 0;     // the command's key (frame bytes 1 to 4, low byte first)
  uint8_t sequence = 0;
  uint8_t code = 0;
  Bytes payload;        // exactly the payload bytes announced by the payload length
  bool checksumOk = false;
  Bytes answer;         // the answer frame sent back, as sent (empty: no answer)
  uint8_t answerStatus = 0;  // status and data that answer carries, unmasked (before a
  Bytes answerData;          // fault spoilt its framing)
};

class ReaderSim {
 public:
  using DelayHook = std::function<void(uint32_t milliseconds)>;
  using CommandObserver = std::function<void(const CommandRecord&)>;

  ReaderSim();

  // The field: at most one card. Placing a card replaces the one there.
  void PlaceCard(std::shared_ptr<Card> card);
  void RemoveCard();
  std::shared_ptr<Card> CardOnField() const;

  // Device settings.
  void SetDeviceSerial(uint32_t serial);       // command 31, data bytes 0 to 3
  void SetDeviceType(uint32_t type);           // command 31, data bytes 4 to 7
  void SetMcuSerial(const Bytes& serial);      // command 56, any length up to 251
  void SetRegister(uint8_t index, uint8_t value);
  uint8_t Register(uint8_t index) const;
  // Ready the registers that the host's card-type set-up relies on after an unknown
  // device type: index 0x37 answers 0xB1.
  void EnableRegisterFollowUp();

  // What the host last set (for tests).
  std::optional<uint16_t> LastBeep() const;
  std::optional<uint8_t> CardTypeLetter() const;

  // Sequence numbers: the answer carries the command's sequence number plus 1; a forced
  // value is used once, by the next answer.
  void ForceNextAnswerSequence(uint8_t sequence);

  // Faults (see Fault).
  void InjectFault(const Fault& fault);
  void ClearFaults();
  size_t PendingFaults() const;
  // Runs for kLateAnswer. The default sleeps for real; tests of the host's watchdog
  // install a hook that moves their fake tick source forward instead.
  void SetDelayHook(DelayHook hook);

  // Log of the commands received, oldest first. It keeps the latest `limit` records
  // (kDefaultLogLimit unless changed; 0 keeps none), so long runs stay bounded.
  static constexpr size_t kDefaultLogLimit = 4096;
  std::vector<CommandRecord> Log() const;
  std::optional<CommandRecord> LastCommand() const;
  void ClearLog();
  void SetLogLimit(size_t limit);
  // Commands handled since construction, whether logged or not.
  uint64_t CommandCount() const;
  // Called (lock held) after each command has been answered, e.g. for --verbose.
  void SetObserver(CommandObserver observer);

  // Takes one whole command frame; returns the answer frame to send, empty for none.
  Bytes HandleFrame(const Bytes& frame);

 private:
  struct Reply {
    bool ok = true;
    uint8_t error = 0;
    Bytes data;
  };
  Reply Run(uint8_t code, const Bytes& payload);
  Reply RunCardTransfer(const Bytes& payload);
  // `data` is read only when the card answered.
  Reply FromCard(bool answered, const Bytes& data) const;
  Bytes BuildAnswer(uint32_t key, uint8_t sequence, uint8_t status, const Bytes& data) const;
  std::optional<Fault> TakeFault(uint8_t code);

  mutable std::mutex mutex_;
  std::shared_ptr<Card> card_;
  uint32_t deviceSerial_ = 0x12345678;
  uint32_t deviceType_ = 0x3001;
  Bytes mcuSerial_;
  std::map<uint8_t, uint8_t> registers_;
  std::optional<uint16_t> lastBeep_;
  std::optional<uint8_t> cardTypeLetter_;
  std::optional<uint8_t> forcedSequence_;
  std::deque<Fault> faults_;
  DelayHook delayHook_;
  CommandObserver observer_;
  std::deque<CommandRecord> log_;
  size_t logLimit_ = kDefaultLogLimit;
  uint64_t commandCount_ = 0;
};

}  // namespace krdx::sim
