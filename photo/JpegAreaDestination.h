// libjpeg destination manager that writes the JPEG into a caller's fixed-size area.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace krdx {

constexpr int32_t kJpegStagingSize = 4096;

struct JpegAreaDestination {
  jpeg_destination_mgr pub;  // first: libjpeg sees only this part
  uint8_t* area;
  int32_t capacity;
  int32_t* lengthWord;
  int32_t written;
  JOCTET* staging;
};

// Allocates the destination from the compression object's permanent pool and installs
// it; *length is set to 0. Choice: a JPEG longer than `capacity` is abandoned through
// the error manager; the bytes it had already put into the area are cleared and the
// length stays 0, so nothing is ever written beyond the area.
void InstallAreaDestination(j_compress_ptr cinfo, uint8_t* area, int32_t capacity, int32_t* length);

}  // namespace krdx
