// What the driver learnt about the card it activated: enough to build its ATR, answer
// the reader's own pseudo-APDUs and choose the path its APDUs take.
#pragma once

#include <cstdint>
#include <vector>

namespace krdx::pcsc {

using Bytes = std::vector<uint8_t>;

struct CardOnField {
  enum class Kind {
    kTypeAStorage,  // Type A without ISO/IEC 14443-4 (a memory card)
    kTypeAIso4,     // Type A CPU card, activated with RATS; APDUs through the block layer
    kTypeBStorage,  // Type B that does not announce ISO/IEC 14443-4
    kTypeBIso4,     // Type B CPU card after ATTRIB; APDUs through the reader's short form
  };
  Kind kind = Kind::kTypeAStorage;
  Bytes uid;             // Type A: UID as anticollision gave it; Type B: the PUPI
  uint16_t atqa = 0;     // Type A
  bool sakKnown = false; // Type A: false when the reader did not select (double-size UID)
  uint8_t sak = 0;
  Bytes ats;             // kTypeAIso4: the whole ATS, TL first
  Bytes applicationData; // Type B: ATQB bytes 5-8
  Bytes protocolInfo;    // Type B: ATQB bytes 9-11
  uint8_t attribFirst = 0;  // Type B: first byte of the ATTRIB answer (MBLI, CID)
  bool attribKnown = false;
};

// The historical bytes of an ATS (TL, T0, the interface bytes T0 announces, then these).
// Empty for an ATS without T0 or one cut short.
Bytes AtsHistoricalBytes(const Bytes& ats);
// TC of the ATS says the card takes a CID byte.
bool AtsSupportsCid(const Bytes& ats);
// A Type B card's second protocol-info byte announces ISO/IEC 14443-4.
bool ProtocolInfoSaysIso4(const Bytes& protocolInfo);

}  // namespace krdx::pcsc
