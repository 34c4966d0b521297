// The simulated reader behind a host's TransferFunction, with no socket in between.
//
//   krdx::sim::ReaderSim sim;
//   krdx::sim::TransferAdapter adapter(sim);
//   KRDX_HANDLE h = adapter.Open();   // KRDXOpenDevice("", 0, 0, 0, 1, Function())
//
// The transfer function is told only the handle, so a process-wide registry maps
// handles to adapters: Bind(handle) routes that handle's calls to this adapter, and
// calls from a handle nobody has bound (the open call itself may talk to the reader
// before it has returned the handle) go to the adapter that last called PrepareOpen.
// An adapter leaves the registry when destroyed. The registry is locked; the adapter's
// own state is not and belongs to the host's thread, like the library's calls.
//
// What the reader sees, per call (the buffer is always 256 bytes):
//   direction 0: one piece of the command frame at the start of the buffer, zeros after.
//     The reader takes 64 bytes per call and collects (length byte + 1) bytes: the whole
//     frame when it is at most 64 bytes, else 256 bytes, of which the first N (at most
//     256) are the frame. A longer frame arrives cut at 256 bytes and is answered as a
//     bad frame. A fetch while a command is still incomplete drops that command and
//     fails; a new command drops an answer the host never fetched.
//   direction 1: one piece of the answer: a count byte c, then in the first piece the
//     answer's first c bytes, in later pieces a header byte and c - 1 further bytes.
//     No answer waiting: the call returns 0. An answer cut short by a fault is followed
//     by a piece with c = 0.
#pragma once

#include <cstdint>
#include <deque>

#include "krdxReadCardDriver.h"
#include "sim/ReaderSim.h"

namespace krdx::sim {

class TransferAdapter {
 public:
  // Bytes of one piece to the reader, and the default size of the answer pieces (count
  // byte included).
  static constexpr int kPieceSize = 64;
  static constexpr int kBufferSize = 256;

  explicit TransferAdapter(ReaderSim& sim);
  ~TransferAdapter();
  TransferAdapter(const TransferAdapter&) = delete;
  TransferAdapter& operator=(const TransferAdapter&) = delete;

  // The function to hand to KRDXOpenDevice.
  static TransferFunction Function();

  void PrepareOpen();
  void Bind(KRDX_HANDLE handle);

  // Opens a reader on this adapter through the library's export.
  KRDX_HANDLE Open(int32_t linkTimeout = 1) {
    PrepareOpen();
    KRDX_HANDLE handle = KRDXOpenDevice("", 0, 0, 0, linkTimeout, Function());
    if (handle != KRDX_INVALID_HANDLE) Bind(handle);
    return handle;
  }

  // Answer pieces of this many bytes, count and header byte included (3 to 256).
  void SetAnswerPieceSize(int bytes);
  // The next direction-0 call returns 0 (the host's link refuses the command).
  void RefuseNextSend() { refuseNextSend_ = true; }

  // Every direction-0 buffer as received (256 bytes each), oldest first.
  const std::vector<Bytes>& ReceivedPieces() const { return receivedPieces_; }
  // Every direction-1 buffer as handed back (256 bytes each), oldest first.
  const std::vector<Bytes>& SentPieces() const { return sentPieces_; }
  void ClearPieces();

  // One call of the transfer function, as the registry routes it.
  int32_t Transfer(int32_t direction, uint8_t* buffer, int32_t size);

 private:
  int32_t Receive(const uint8_t* buffer);
  int32_t Send(uint8_t* buffer);

  ReaderSim& sim_;
  Bytes command_;          // command bytes collected so far
  size_t commandTotal_ = 0;
  Bytes answer_;           // answer frame not yet handed back
  size_t answerSent_ = 0;
  bool answerPending_ = false;
  bool answerCut_ = false;  // answer shorter than its length byte says
  int pieceSize_ = kPieceSize;
  bool refuseNextSend_ = false;
  std::vector<Bytes> receivedPieces_;
  std::vector<Bytes> sentPieces_;
};

}  // namespace krdx::sim
