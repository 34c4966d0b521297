// ATRs for contactless cards, which have none of their own, in the form PC/SC gives
// contactless readers:
//
//   ISO/IEC 14443-4 Type A   3B 8n 80 01 <the ATS's n historical bytes> TCK
//   ISO/IEC 14443-4 Type B   3B 88 80 01 <ATQB application data (4), protocol info (3),
//                            MBLI of the ATTRIB answer in the high nibble> TCK
//   storage card             3B 8F 80 01 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00 TCK
//                            (SS the standard: 03 ISO/IEC 14443-3 Type A, 07 ISO/IEC 14443-3 Type B;
//                             NN NN the card name, 00 00 when the SAK does not tell)
//
// TCK makes the XOR of every byte after TS zero.
#pragma once

#include <cstddef>

#include "pcsc/CardOnField.h"

namespace krdx::pcsc {

// At most 15 historical bytes fit the ATR's T0; an ATS with more gives its first 15.
constexpr size_t kMaxHistoricalBytes = 15;

Bytes BuildAtr(const CardOnField& card);
// The check byte for an ATR without it: the XOR of every byte after the first.
uint8_t AtrCheckByte(const Bytes& atrWithoutTck);
// The card-name bytes of a Type A storage card's ATR.
uint16_t StorageCardName(const CardOnField& card);

}  // namespace krdx::pcsc
