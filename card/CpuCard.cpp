// Reset of a contactless CPU card and COS commands, on the caller's record.
#include "card/CpuCard.h"

#include <algorithm>
#include <cstring>

#include "card/BlockExchange.h"

namespace krdx {

namespace {
constexpr int32_t kMaxShortData = 64;
}  // namespace

uint8_t ResetCpuCard(CardParamBlock* block) {
  if (block == nullptr) return 0;
  uint8_t ats[kBlockCapacity + 1] = {};
  uint32_t length = kBlockCapacity;
  if (!SendRats(&length, ats)) return 0;
  block->dataLength = static_cast<int32_t>(length);
  block->responseLength = length;
  std::memcpy(block->response, ats, length);
  std::memcpy(block->data, ats, std::min<uint32_t>(length, sizeof block->data));
  return 1;
}

uint8_t SendCosCommand(CardParamBlock* block) {
  if (block == nullptr) return 0;
  if (block->dataLength > kMaxShortData || block->longCommandLength > kMaxApduLength) return 0;
  if (block->longCommandLength == 0) {
    if (block->dataLength < 0) return 0;
    block->longCommandLength = static_cast<uint32_t>(block->dataLength);
    std::memcpy(block->longCommand, block->data, static_cast<size_t>(block->dataLength));
  }
  if (block->longCommandLength == 0) return 0;

  uint32_t length = kBlockCapacity;
  if (!ExchangeApdu(block->longCommandLength, block->longCommand, &length, block->response)) {
    return 0;
  }
  // Up to two bytes stay as they came, PCB included; longer answers lose the PCB and the
  // CID byte the PCB announces, leaving data and SW1 SW2.
  if (length > 2) {
    const uint32_t header = HeaderLength(block->response[0]);
    std::memmove(block->response, block->response + header, length - header);
    length -= header;
  }
  block->responseLength = length;
  return 1;
}

}  // namespace krdx
