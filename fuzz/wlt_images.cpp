// The WLT encoder's picture readers (`krdx wlt encode` and krdx-wlt take BMP, PPM and PNG
// files from the user) on any file, then the resampling to the photo's size that the
// encoder applies to what they read.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/wltenc/ImageIo.h"
#include "tools/wltenc/Shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  krdx::wltenc::Image image;
  std::string error;
  if (!krdx::wltenc::DecodeImage(file, image, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
    __builtin_trap();
  }
  using krdx::wltenc::kPhotoHeight;
  using krdx::wltenc::kPhotoWidth;
  const krdx::wltenc::Image photo = krdx::wltenc::Resize(image, kPhotoWidth, kPhotoHeight);
  if (photo.rgb.size() != static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 3) __builtin_trap();
  return 0;
}
