// The sample identity's portrait as a WLT photo.
#include "sim/identity/IdentityData.h"

namespace krdx::sim {

std::array<uint8_t, kIdPhotoSize> SamplePhoto() {
  // Stand-in until the encoded sample portrait is generated: the format's signature and
  // a fixed pseudo-random body.
  std::array<uint8_t, kIdPhotoSize> photo{};
  uint32_t state = 0x2545F491u;
  for (auto& byte : photo) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  photo[0] = 'W';
  photo[1] = 'L';
  photo[2] = 0x66;
  photo[6] = '2';
  return photo;
}

}  // namespace krdx::sim
