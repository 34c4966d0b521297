// Placeholder until the CPU-card layer lands.
#include "card/CpuCard.h"

#include "reader/CardReader.h"

namespace krdx {

uint8_t CardTransferBridge(CardParamBlock*) { return 0; }
uint8_t ResetCpuCard(CardParamBlock*) { return 0; }
uint8_t SendCosCommand(CardParamBlock*) { return 0; }

}  // namespace krdx
