/*
 * Answers a host's transfer calls from a reader simulator, turning fixed 256-byte buffers into
 * whole command frames and cutting answer frames into pieces. A static entry function looks up the
 * adapter for the handle in a process-wide registry and passes the call on. Calls towards the
 * reader collect bytes until the command is complete, which runs the simulator at once and stores
 * its answer. Calls from the reader then hand that answer out piece by piece. Both directions
 * share the command and answer state, so the host must finish sending before it fetches.
 */
#include "sim/TransferAdapter.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "reader/FrameConstants.h"
#include "sim/Framing.h"

namespace krdx::sim {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<KRDX_HANDLE, TransferAdapter*> byHandle;
  TransferAdapter* pending = nullptr;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The lock covers only the lookup; the transfer itself runs without it. A handle that is not
// bound, with no adapter pending, gets 0.
int32_t KRDX_CALL Entry(KRDX_HANDLE handle, int32_t direction, uint8_t* buffer, int32_t size) {
  TransferAdapter* adapter = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.byHandle.find(handle);
    adapter = it != registry.byHandle.end() ? it->second : registry.pending;
  }
  return adapter ? adapter->Transfer(direction, buffer, size) : 0;
}

// Header byte of a later answer piece (the host skips it): 0xFF while more pieces
// follow, else the number of frame bytes in the piece.
uint8_t PieceHeader(size_t bytes, bool more) { return more ? 0xFF : static_cast<uint8_t>(bytes); }

}  // namespace

TransferAdapter::TransferAdapter(ReaderSim& sim) : sim_(sim) {}

TransferAdapter::~TransferAdapter() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // One adapter may be bound to several handles, so the whole map is searched; erase returns the
  // next iterator to go on from.
  for (auto it = registry.byHandle.begin(); it != registry.byHandle.end();) {
    it = it->second == this ? registry.byHandle.erase(it) : std::next(it);
  }
  if (registry.pending == this) registry.pending = nullptr;
}

TransferFunction TransferAdapter::Function() { return &Entry; }

void TransferAdapter::PrepareOpen() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.pending = this;
}

void TransferAdapter::Bind(KRDX_HANDLE handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.byHandle[handle] = this;
  if (registry.pending == this) registry.pending = nullptr;
}

void TransferAdapter::SetAnswerPieceSize(int bytes) {
  // Three bytes is the least that makes progress: a later piece needs its count byte, its header
  // byte and one byte of the answer.
  pieceSize_ = std::clamp(bytes, 3, kBufferSize);
}

void TransferAdapter::ClearPieces() {
  receivedPieces_.clear();
  sentPieces_.clear();
}

int32_t TransferAdapter::Transfer(int32_t direction, uint8_t* buffer, int32_t size) {
  // Receive and Send both touch all 256 bytes whatever the piece holds, so a smaller buffer is
  // turned down.
  if (buffer == nullptr || size < kBufferSize) return 0;
  if (direction == KRDX_TRANSFER_TO_READER) return Receive(buffer);
  if (direction == KRDX_TRANSFER_FROM_READER) return Send(buffer);
  return 0;
}

int32_t TransferAdapter::Receive(const uint8_t* buffer) {
  // Logged before the refusal check, so a refused piece appears in the log as well.
  receivedPieces_.emplace_back(buffer, buffer + kBufferSize);
  if (refuseNextSend_) {
    refuseNextSend_ = false;
    command_.clear();
    return 0;
  }
  if (command_.empty()) {
    // A new command: whatever answer the host did not fetch is gone.
    answer_.clear();
    answerPending_ = false;
    if (buffer[0] == 0) return 1;  // no frame starts with length 0
    // The host hands over (length byte + 1) bytes: 256 for every frame over 64 bytes.
    commandTotal_ = buffer[0] == kLongFrameMarker ? kBufferSize : buffer[0] + 1u;
  }
  // A length byte of 20 makes a total of 21 bytes, taken in one call; a total of 256 takes four
  // calls of 64.
  const size_t take = std::min<size_t>(kPieceSize, commandTotal_ - command_.size());
  command_.insert(command_.end(), buffer, buffer + take);
  if (command_.size() < commandTotal_) return 1;

  size_t frameLength = command_.size();
  // A long command always arrives as 256 bytes, so its real length comes from the frame itself,
  // capped at what was collected. If no length can be determined, the simulator gets an empty
  // frame.
  if (command_[0] == kLongFrameMarker) {
    frameLength = std::min(CommandFrameLength(command_.data(), command_.size()).value_or(0),
                           command_.size());
  }
  Bytes frame(command_.begin(), command_.begin() + frameLength);
  command_.clear();
  answer_ = sim_.HandleFrame(frame);
  answerSent_ = 0;
  answerPending_ = !answer_.empty();
  // An answer of 6 bytes whose first byte is 10 should have 11, so it counts as cut.
  answerCut_ = answerPending_ && answer_.size() < answer_[0] + 1u;
  return 1;
}

int32_t TransferAdapter::Send(uint8_t* buffer) {
  // Zeroed first, so failed fetches and the space after a short piece are logged as zeros.
  std::fill(buffer, buffer + kBufferSize, 0);
  int32_t result = 1;
  if (!command_.empty()) {
    // The host reads before the command is complete: drop the partial command.
    command_.clear();
    result = 0;
  } else if (!answerPending_) {
    result = 0;
  } else if (answerSent_ == answer_.size()) {
    // Only a cut answer gets here: an empty piece ends it.
    buffer[0] = 0;
    answerPending_ = false;
  } else {
    const size_t remaining = answer_.size() - answerSent_;
    if (answerSent_ == 0) {
      // With 64-byte pieces, a 100-byte answer sends 63 bytes here. The next call sends the other
      // 37, with a count byte of 38 and a header byte of 37.
      const size_t count = std::min<size_t>(remaining, pieceSize_ - 1);
      buffer[0] = static_cast<uint8_t>(count);
      std::copy_n(answer_.begin(), count, buffer + 1);
      answerSent_ = count;
    } else {
      const size_t count = std::min<size_t>(remaining, pieceSize_ - 2);
      buffer[0] = static_cast<uint8_t>(count + 1);
      buffer[1] = PieceHeader(count, remaining > count);
      std::copy_n(answer_.begin() + answerSent_, count, buffer + 2);
      answerSent_ += count;
    }
    // A cut answer stays pending after its last byte, so that one more fetch can deliver the empty
    // piece.
    if (answerSent_ == answer_.size() && !answerCut_) answerPending_ = false;
  }
  sentPieces_.emplace_back(buffer, buffer + kBufferSize);
  return result;
}

}  // namespace krdx::sim
