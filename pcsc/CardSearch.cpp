// Type A and Type B card search (see CardSearch.h).
#include "pcsc/CardSearch.h"

#include <cstring>

#include "pcsc/Records.h"
#include "host/TypeAUid.h"

namespace krdx::pcsc {

namespace {

constexpr int32_t kWakeUpA = 0x52;    // WUPA: idle and halted cards alike
constexpr int32_t kRequestB = 0x00;   // REQB, as the library's own identity read sends it
constexpr uint8_t kSakIso4 = 0x20;
constexpr uint8_t kAtqbFirst = 0x50;
constexpr size_t kAtqbLength = 12;    // 50, PUPI (4), application data (4), protocol info (3)

bool Activate(ReaderLink& link, CardOnField& card) {
  CardParamBlock block = EmptyBlock();
  if (!KRDXResetCpuCardNoGetCardNo(link.Handle(), &block)) {
    link.NoteFailure();
    return false;
  }
  card.ats = ResponseBytes(block);
  return !card.ats.empty();
}

// An ATQB with or without its leading 50.
bool ReadAtqb(const Bytes& atqb, CardOnField& card) {
  const size_t skip = !atqb.empty() && atqb[0] == kAtqbFirst && atqb.size() >= kAtqbLength ? 1 : 0;
  if (atqb.size() < skip + kAtqbLength - 1) return false;
  const auto at = [&](size_t offset) { return atqb.begin() + static_cast<std::ptrdiff_t>(skip + offset); };
  card.uid.assign(at(0), at(4));
  card.applicationData.assign(at(4), at(8));
  card.protocolInfo.assign(at(8), at(11));
  return true;
}

}  // namespace

std::optional<CardOnField> FindTypeA(ReaderLink& link, Activation activation) {
  if (!link.UseFamily('A')) return std::nullopt;
  CardParamBlock block = EmptyBlock();
  if (!KRDXGetCardNo(link.Handle(), kWakeUpA, &block)) {
    link.NoteFailure();
    return std::nullopt;
  }
  CardOnField card;
  card.atqa = static_cast<uint16_t>(block.cardType & 0xFFFF);
  card.uid.assign(block.uid, block.uid + host::TypeAUidLength(card.atqa));
  card.sakKnown = host::LibrarySelects(card.atqa);  // the SAK of an unselected card is unknown
  card.sak = block.sak[0];
  const bool iso4 = card.sakKnown && (card.sak & kSakIso4);
  card.kind = iso4 ? CardOnField::Kind::kTypeAIso4 : CardOnField::Kind::kTypeAStorage;
  if (iso4 && activation == Activation::kActivate && !Activate(link, card)) return std::nullopt;
  return card;
}

std::optional<CardOnField> FindTypeB(ReaderLink& link, Activation activation) {
  if (!link.UseFamily('B')) return std::nullopt;
  CardParamBlock block = EmptyBlock();
  if (!KRDXRequestB(link.Handle(), kRequestB, &block)) {
    link.NoteFailure();
    return std::nullopt;
  }
  CardOnField card;
  if (!ReadAtqb(DataBytes(block), card)) return std::nullopt;
  card.kind = ProtocolInfoSaysIso4(card.protocolInfo) ? CardOnField::Kind::kTypeBIso4
                                                       : CardOnField::Kind::kTypeBStorage;
  if (activation == Activation::kLookOnly) return card;
  CardParamBlock attrib = EmptyBlock();
  if (!KRDXSelectB(link.Handle(), &attrib)) {
    link.NoteFailure();
    return std::nullopt;
  }
  card.attribKnown = attrib.dataLength > 0;
  card.attribFirst = attrib.data[0];
  return card;
}

std::optional<CardOnField> FindCard(ReaderLink& link, Activation activation) {
  if (auto card = FindTypeA(link, activation)) return card;
  if (!link.IsOpen()) return std::nullopt;  // the link failed: no point asking for Type B
  return FindTypeB(link, activation);
}

}  // namespace krdx::pcsc
