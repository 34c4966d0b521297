// The library's card record as the driver fills and reads it.
#pragma once

#include <algorithm>
#include <cstring>

#include "krdxReadCardDriver.h"
#include "pcsc/CardOnField.h"

namespace krdx::pcsc {

// A zero-filled record, as the library asks for before first use.
inline CardParamBlock EmptyBlock() {
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  return block;
}

// The whole answer in `response`, never more than the field holds.
inline Bytes ResponseBytes(const CardParamBlock& block) {
  const size_t length = std::min<size_t>(block.responseLength, sizeof block.response);
  return Bytes(block.response, block.response + length);
}

// The answer's first bytes in `data`, never more than the field holds.
inline Bytes DataBytes(const CardParamBlock& block) {
  const size_t length =
      std::min<size_t>(static_cast<size_t>(std::max(block.dataLength, 0)), sizeof block.data);
  return Bytes(block.data, block.data + length);
}

}  // namespace krdx::pcsc
