// CWl2Jpeg: decoder of the card's 1024-byte WLT photo into a 102 x 126, 24-bit BMP.
#pragma once

#include <cstdint>

#include "photo/DecodeContext.h"
#include "photo/QmStates.h"
#include "photo/WltFormat.h"

namespace krdx {

class CWl2Jpeg {
 public:
  CWl2Jpeg();
  virtual ~CWl2Jpeg();
  CWl2Jpeg(const CWl2Jpeg&) = delete;
  CWl2Jpeg& operator=(const CWl2Jpeg&) = delete;

  // wlt: 1024 bytes; bmp: 38862 bytes. False, with bmp untouched, for a null pointer or
  // a wrong signature; true once the BMP is written.
  bool Decode(const uint8_t* wlt, uint8_t* bmp);

 private:
  void BuildStream();

  wlt::QmState probabilityTable_[wlt::kQmStateCount + 1];
  uint8_t photo_[wlt::kPhotoSize] = {};
  uint8_t stream_[wlt::kStreamSize] = {};
  wlt::ComponentRecord components_[wlt::kComponents];
};

}  // namespace krdx
