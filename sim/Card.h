// A contactless card lying on the simulated reader's field.
//
// The reader simulator runs the card protocols itself (anticollision, CRCs, timing) and
// asks the card only for the answers the host ends up seeing. Every hook returns true
// with the card's answer in `out`, or false when the card stays silent (the reader then
// reports "no card" to the host). Answers are given without CRC.
//
// Command 14 (raw card transfer) comes in two forms, and the reader tells them apart
// before it calls the card:
//   - short form: a command mode and an APDU (up to 64 bytes), TransferShort;
//   - long form: a whole ISO/IEC 14443-4 block (up to 258 bytes), TransferBlock.
// Both fall back on Transfer, so a simple card needs to override only that one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krdx::sim {

using Bytes = std::vector<uint8_t>;

enum class CardFamily { kTypeA, kTypeB };

class Card {
 public:
  virtual ~Card() = default;

  virtual CardFamily Family() const = 0;
  // Whether the reader may address this card as a card of that family (a field holding
  // several cards answers for each of theirs).
  virtual bool HasFamily(CardFamily family) const { return Family() == family; }
  // Short human-readable name for logs ("type A", "identity card", ...).
  virtual std::string Describe() const = 0;

  // The card enters the field (powered up) or leaves it. Cards with protocol state
  // (block numbers, selected files) reset it here.
  virtual void OnFieldOn() {}
  virtual void OnFieldOff() {}

  // ISO/IEC 14443-3 Type A. `mode` is the request mode the host gave (0x26 REQA,
  // 0x52 WUPA, or anything else: the reader passes it on).
  virtual bool RequestA(uint8_t /*mode*/, Bytes& /*atqa*/) { return false; }
  virtual bool AnticollA(Bytes& /*uid*/) { return false; }
  virtual bool SelectA(const uint8_t (&/*uid4*/)[4], Bytes& /*sak*/) { return false; }

  // ISO/IEC 14443-3 Type B: the request answer (ATQB) and the select (ATTRIB) answer.
  virtual bool RequestB(uint8_t /*mode*/, Bytes& /*atqb*/) { return false; }
  virtual bool SelectB(Bytes& /*answer*/) { return false; }

  // Command 14, short form: the host's command mode and the APDU.
  virtual bool TransferShort(uint8_t /*mode*/, const Bytes& apdu, Bytes& out) {
    return Transfer(apdu, out);
  }
  // Command 14, long form: one whole ISO/IEC 14443-4 block.
  virtual bool TransferBlock(const Bytes& block, Bytes& out) { return Transfer(block, out); }
  // Raw fallback of both forms.
  virtual bool Transfer(const Bytes& /*in*/, Bytes& /*out*/) { return false; }
};

}  // namespace krdx::sim
