/*
 * Decodes the record's photo into a temporary BMP and encodes that as JPEG straight into the
 * record, touching the record only after decoding succeeds.
 */
#include "photo/PhotoPipeline.h"

#include <memory>
#include <new>
#include <vector>

#include "photo/BmpWriter.h"
#include "photo/Wl2Jpeg.h"

namespace krdx {

namespace {

constexpr int32_t kJpegAreaSize = static_cast<int32_t>(sizeof(IdentityResult{}.jpegImage));

bool DecodeInto(const uint8_t* photo, std::vector<uint8_t>& bmp) {
  std::unique_ptr<CWl2Jpeg> decoder(new (std::nothrow) CWl2Jpeg());
  if (!decoder) return false;
  decoder->Decode(photo, bmp.data());
  // The buffer was zeroed beforehand, so the signature is there only if the decoder wrote it.
  return bmp[0] == 'B' && bmp[1] == 'M';
}

}  // namespace

void ConvertPhoto(IdentityResult* result) {
  if (result == nullptr) return;
  std::vector<uint8_t> bmp;
  try {
    bmp.assign(wlt::kBmpSize, 0);
    if (!DecodeInto(result->cardPhoto, bmp)) return;
  } catch (const std::bad_alloc&) {
    return;  // nothing may leave the library; the record stays as it was
  }
  // Goes in as the area's capacity, comes back as the JPEG's size.
  int32_t length = kJpegAreaSize;
  BmpToJpeg(bmp.data(), result->jpegImage, &length);
  result->jpegLength = length;
}

}  // namespace krdx
