// The photo step of an identity read: WLT photo in the record -> JPEG in the record.
#pragma once

#include <cstdint>

#include "krdxReadCardDriver.h"

namespace krdx {

// Decodes result->cardPhoto and, when it decodes, writes the JPEG into
// result->jpegImage and its size into result->jpegLength. A photo that does not decode
// leaves both fields as they were. Null is ignored.
void ConvertPhoto(IdentityResult* result);

// Encodes an uncompressed 8- or 24-bit BMP file image as a quality-80 baseline JPEG
// into area. *length holds the area's capacity on entry (at least 4096, else nothing
// happens) and the JPEG's size on return (0 when no JPEG was made).
void BmpToJpeg(const uint8_t* bmp, uint8_t* area, int32_t* length);

}  // namespace krdx
