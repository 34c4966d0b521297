// The photo from the server's data: the WLT decoder and the photo step (decode, BMP,
// JPEG into the record) on any 1024 bytes. Shorter inputs are zero-padded; the last
// byte's low bit picks the decoder alone (0) or the photo step (1).
#include <cstring>
#include <memory>
#include <vector>

#include "krdxReadCardDriver.h"
#include "photo/PhotoPipeline.h"
#include "photo/Wl2Jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kPhoto = 1024;
  constexpr size_t kBmp = 38862;
  std::vector<uint8_t> wlt(kPhoto, 0);  // exactly the photo's size, so over-reads show
  if (size != 0) std::memcpy(wlt.data(), data, size < kPhoto ? size : kPhoto);

  // One of the two per run (each decodes in full, which is what takes the time): the
  // decoder alone into a BMP buffer of exactly its size, or the whole photo step.
  if ((wlt[kPhoto - 1] & 1) == 0) {
    auto decoder = std::make_unique<krdx::CWl2Jpeg>();
    std::vector<uint8_t> bmp(kBmp);
    decoder->Decode(wlt.data(), bmp.data());
    return 0;
  }

  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0, sizeof *result);
  std::memcpy(result->cardPhoto, wlt.data(), kPhoto);
  krdx::ConvertPhoto(result.get());
  if (result->jpegLength < 0 || result->jpegLength > static_cast<int32_t>(sizeof result->jpegImage)) {
    __builtin_trap();  // a length the record cannot hold
  }
  return 0;
}
