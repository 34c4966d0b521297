// CPU-card block layer (ISO/IEC 14443-4) over card command 14.
#pragma once

#include <cstdint>

#include "krdxReadCardDriver.h"

namespace krdx {

uint8_t ResetCpuCard(CardParamBlock* block);
uint8_t SendCosCommand(CardParamBlock* block);

}  // namespace krdx
