// The commands a contactless reader answers itself (class byte FF), as PC/SC defines
// them for GET DATA:
//
//   FF CA 00 00 Le   the card's UID (Type B: its PUPI)
//   FF CA 01 00 Le   the historical bytes of the ATS (ISO/IEC 14443-4 Type A only)
//
// Le 00 (or no Le) asks for everything. Answers: the data and 90 00; 6C xx when Le is
// smaller than the data (xx its length); the data and 62 82 when Le is larger; 6A 81 for
// a P1/P2 this reader does not have or data the card does not have; 67 00 for a command
// of the wrong length; 6D 00 for any other instruction of class FF.
#pragma once

#include <cstddef>

#include "pcsc/CardOnField.h"

namespace krdx::pcsc {

constexpr uint8_t kReaderClass = 0xFF;

inline bool IsReaderCommand(const uint8_t* apdu, size_t length) {
  return length >= 1 && apdu[0] == kReaderClass;
}

// The whole answer, status word last.
Bytes AnswerReaderCommand(const CardOnField& card, const uint8_t* apdu, size_t length);

}  // namespace krdx::pcsc
