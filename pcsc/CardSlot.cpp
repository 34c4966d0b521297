// Presence, power and APDUs of one slot (see CardSlot.h).
#include "pcsc/CardSlot.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "pcsc/Atr.h"
#include "pcsc/CardSearch.h"
#include "pcsc/PseudoApdu.h"
#include "pcsc/Records.h"

namespace krdx::pcsc {

namespace {

constexpr uint8_t kRNak = 0xB2;  // R(NAK), block number 0
constexpr uint8_t kSDeselect = 0xC2;
constexpr uint8_t kPcbCid = 0x08;

bool IsIso4(const CardOnField& card) {
  return card.kind == CardOnField::Kind::kTypeAIso4 || card.kind == CardOnField::Kind::kTypeBIso4;
}

bool IsTypeA(const CardOnField& card) {
  return card.kind == CardOnField::Kind::kTypeAIso4 || card.kind == CardOnField::Kind::kTypeAStorage;
}

// ISO/IEC 7816-4 status words start 61-6F or 90-9F; anything else is not the card's
// status, so the answer is no APDU response.
bool EndsInStatusWord(const Bytes& answer) {
  if (answer.size() < 2) return false;
  const uint8_t sw1 = answer[answer.size() - 2];
  return (sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F);
}

}  // namespace

CardSlot::CardSlot(DeviceName device) : link_(std::move(device)) {}

bool CardSlot::CardPresent() {
  if (card_ && PoweredCardAnswers()) return true;
  if (card_) {
    Forget();  // gone, or replaced: pcscd must see a removal first
    return false;
  }
  return FindCard(link_, Activation::kLookOnly).has_value();
}

bool CardSlot::PoweredCardAnswers() {
  for (int attempt = 0; attempt < kPresenceAttempts; ++attempt) {
    // A reader that cannot be reached is not asked again: its link has its own time-out.
    if (link_.Handle() == KRDX_INVALID_HANDLE) return false;
    if (!IsIso4(*card_)) {
      const auto again = IsTypeA(*card_) ? FindTypeA(link_, Activation::kLookOnly)
                                         : FindTypeB(link_, Activation::kLookOnly);
      if (again) return again->uid == card_->uid;  // another card: gone at once
      continue;
    }
    if (SendRawBlock(kRNak)) return true;
  }
  return false;
}

bool CardSlot::SendRawBlock(uint8_t pcb) {
  // The card's CID setting as the library's blocks use it (Type B cards get none: the
  // reader frames their APDUs itself).
  const bool withCid = card_->kind == CardOnField::Kind::kTypeAIso4 && AtsSupportsCid(card_->ats);
  CardParamBlock block = EmptyBlock();
  block.longCommand[0] = static_cast<uint8_t>(pcb | (withCid ? kPcbCid : 0));
  block.longCommandLength = withCid ? 2 : 1;  // the CID byte is 0, as the library sends it
  return Exchange([&](KRDX_HANDLE handle) { return KRDXSendCpuCommand(handle, 0, &block); });
}

CardSlot::Result CardSlot::PowerUp() {
  PowerDown();
  std::optional<CardOnField> card = FindCard(link_, Activation::kActivate);
  if (!card) return link_.IsOpen() ? Result::kNoCard : Result::kFailed;
  atr_ = BuildAtr(*card);
  card_ = std::move(card);
  return Result::kOk;
}

// A Type A CPU card is deselected (it halts, and the next power-up's WUPA wakes it); the
// other kinds have no session to end.
void CardSlot::PowerDown() {
  if (card_ && card_->kind == CardOnField::Kind::kTypeAIso4 && link_.IsOpen()) {
    SendRawBlock(kSDeselect);
  }
  Forget();
}

void CardSlot::Forget() {
  card_.reset();
  atr_.clear();
}

CardSlot::Result CardSlot::Transmit(const uint8_t* apdu, size_t length, Bytes& answer) {
  if (!card_) return Result::kNoCard;
  if (IsReaderCommand(apdu, length)) {
    answer = AnswerReaderCommand(*card_, apdu, length);
    return Result::kOk;
  }
  bool sent = false;
  if (card_->kind == CardOnField::Kind::kTypeAIso4) sent = SendThroughBlockLayer(apdu, length, answer);
  if (card_->kind == CardOnField::Kind::kTypeBIso4) sent = SendThroughShortForm(apdu, length, answer);
  return sent && EndsInStatusWord(answer) ? Result::kOk : Result::kFailed;
}

bool CardSlot::SendThroughBlockLayer(const uint8_t* apdu, size_t length, Bytes& answer) {
  if (length == 0 || length > kMaxBlockLayerApdu) return false;
  CardParamBlock block = EmptyBlock();
  std::memcpy(block.longCommand, apdu, length);
  block.longCommandLength = static_cast<uint32_t>(length);
  if (!Exchange([&](KRDX_HANDLE handle) { return KRDXSendCOSCommand(handle, &block); })) {
    return false;
  }
  answer = ResponseBytes(block);
  return true;
}

bool CardSlot::SendThroughShortForm(const uint8_t* apdu, size_t length, Bytes& answer) {
  if (length == 0 || length > kMaxShortFormApdu) return false;
  CardParamBlock block = EmptyBlock();
  std::memcpy(block.data, apdu, length);
  block.dataLength = static_cast<int32_t>(length);
  // The command mode is the APDU's length, as the library's own identity read sends it.
  const int32_t mode = static_cast<int32_t>(length);
  if (!Exchange([&](KRDX_HANDLE handle) { return KRDXSendCpuCommand(handle, mode, &block); })) {
    return false;
  }
  answer = ResponseBytes(block);
  return true;
}

bool CardSlot::Exchange(const std::function<int32_t(KRDX_HANDLE)>& call) {
  const KRDX_HANDLE handle = link_.Handle();
  if (handle == KRDX_INVALID_HANDLE) return false;
  if (call(handle)) return true;
  link_.NoteFailure();
  return false;
}

}  // namespace krdx::pcsc
