// CPU-card reset and COS commands over the ISO/IEC 14443-4 block layer
// (card/BlockExchange.h); both reach the reader only through g_currentReader.
#pragma once

#include <cstdint>

#include "krdxReadCardDriver.h"

namespace krdx {

// RATS; the ATS goes to response (whole) and data (first 64 bytes), both lengths set.
uint8_t ResetCpuCard(CardParamBlock* block);
// The APDU in longCommand (or, when longCommandLength is 0, in data) in one I-block;
// the APDU response, without the protocol bytes, into response.
uint8_t SendCosCommand(CardParamBlock* block);

}  // namespace krdx
