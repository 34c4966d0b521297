// One PC/SC reader with its one slot: the link, the card powered in it (if any) and its
// ATR, and the three things pcscd asks of a slot: is a card there, power it, and pass it
// an APDU.
//
// Presence without a powered card is a card search on the field (request and select,
// no activation). With a powered card, a search would restart the card and end its
// ISO/IEC 14443-4 session, so a CPU card is asked with an R(NAK) block instead, which
// the card answers (R(ACK) or its last block again) without changing its state; a
// storage card, which has no such session, is searched for again and must still have
// the same UID. One lost answer (the card's, over the air, or the reader's, on the link)
// must not make pcscd forget a card that lies on the reader, so a powered card is asked
// kPresenceAttempts times before it counts as gone; a card with another UID is gone at
// once. A link that is down means "no card". Powering a CPU card down deselects it.
//
// Not thread-safe: the driver calls it with its one library lock held.
#pragma once

#include <functional>
#include <optional>

#include "pcsc/CardOnField.h"
#include "pcsc/ReaderLink.h"

namespace krdx::pcsc {

class CardSlot {
 public:
  enum class Result { kOk, kNoCard, kFailed };

  explicit CardSlot(DeviceName device);

  bool CardPresent();
  // Activates the card on the field (again, for a reset) and builds its ATR.
  Result PowerUp();
  void PowerDown();
  bool powered() const { return card_.has_value(); }
  const Bytes& atr() const { return atr_; }
  // The card's answer, status word last, or kFailed when the card path refused the
  // APDU or the card gave no status word.
  Result Transmit(const uint8_t* apdu, size_t length, Bytes& answer);

  ReaderLink& link() { return link_; }

 private:
  bool PoweredCardAnswers();
  // One block of its own to the powered card through the raw transfer (the library's
  // block state is left as it is); true when the card answered.
  bool SendRawBlock(uint8_t pcb);
  void Forget();
  // Runs one library call on the open link; a failure the link caused drops it.
  bool Exchange(const std::function<int32_t(KRDX_HANDLE)>& call);
  bool SendThroughBlockLayer(const uint8_t* apdu, size_t length, Bytes& answer);
  bool SendThroughShortForm(const uint8_t* apdu, size_t length, Bytes& answer);

  ReaderLink link_;
  std::optional<CardOnField> card_;
  Bytes atr_;
};

// How often a powered card that gives no answer is asked before it counts as gone: the
// first question and two more (an R(NAK) may always be sent again; it leaves the card's
// session as it was).
constexpr int kPresenceAttempts = 3;

// The longest command APDUs the two card paths carry.
constexpr size_t kMaxBlockLayerApdu = 256;  // Type A CPU cards: one I-block
constexpr size_t kMaxShortFormApdu = 64;    // Type B CPU cards: the reader's short form

}  // namespace krdx::pcsc
