// Reading the ATS and the ATQB's protocol info.
#include "pcsc/CardOnField.h"

#include <algorithm>

namespace krdx::pcsc {

namespace {

// T0's presence bits (ISO/IEC 14443-4); TA, TB and TC follow T0 in that order.
constexpr uint8_t kTaPresent = 0x10;
constexpr uint8_t kTbPresent = 0x20;
constexpr uint8_t kTcPresent = 0x40;
constexpr uint8_t kInterfaceBytePresent[] = {kTaPresent, kTbPresent, kTcPresent};
// The library reads TC the same way, so the probe's blocks carry a CID exactly when the
// library's do.
constexpr uint8_t kTcCidSupported = 0x02;

// Where the historical bytes start: after TL, T0 and the interface bytes present.
size_t HistoricalStart(uint8_t t0) {
  size_t start = 2;
  for (uint8_t bit : kInterfaceBytePresent) {
    if (t0 & bit) ++start;
  }
  return start;
}

// TL counts itself; a longer buffer (a CRC left on) does not add historical bytes.
size_t AtsLength(const Bytes& ats) {
  return ats.empty() ? 0 : std::min<size_t>(ats[0], ats.size());
}

}  // namespace

Bytes AtsHistoricalBytes(const Bytes& ats) {
  const size_t length = AtsLength(ats);
  if (length < 2) return {};
  const size_t start = HistoricalStart(ats[1]);
  if (start >= length) return {};
  return Bytes(ats.begin() + static_cast<std::ptrdiff_t>(start),
               ats.begin() + static_cast<std::ptrdiff_t>(length));
}

bool AtsSupportsCid(const Bytes& ats) {
  const size_t length = AtsLength(ats);
  if (length < 2 || !(ats[1] & kTcPresent)) return false;
  const size_t tc = HistoricalStart(ats[1]) - 1;
  return tc < length && (ats[tc] & kTcCidSupported);
}

bool ProtocolInfoSaysIso4(const Bytes& protocolInfo) {
  return protocolInfo.size() >= 2 && (protocolInfo[1] & 0x01);
}

}  // namespace krdx::pcsc
