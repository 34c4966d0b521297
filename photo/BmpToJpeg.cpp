// BMP file image in memory -> baseline JPEG (quality 80) in the caller's area.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "photo/JpegAreaDestination.h"
#include "photo/PhotoPipeline.h"

namespace krdx {

namespace {

constexpr int32_t kMinimumCapacity = 4096;
constexpr int kJpegQuality = 80;
constexpr int32_t kMaxJpegSide = 65500;

struct BmpInfo {
  int32_t width;
  int32_t height;
  int bytesPerPixel;
  int32_t stride;
  uint32_t dataOffset;
};

int32_t Read32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 |
                              static_cast<uint32_t>(at[3]) << 24);
}

BmpInfo ReadBmpInfo(const uint8_t* bmp) {
  BmpInfo info;
  info.width = Read32(bmp + 18);
  info.height = Read32(bmp + 22);
  const int bitsPerPixel = bmp[28] | bmp[29] << 8;
  info.bytesPerPixel = bitsPerPixel / 8;
  info.stride = static_cast<int32_t>(((static_cast<int64_t>(bitsPerPixel) * info.width + 31) / 8) &
                                     ~int64_t{3});
  info.dataOffset = static_cast<uint32_t>(Read32(bmp + 10));
  return info;
}

// Choice: only what the decoder can produce is converted: 8 or 24 bits, bottom-up,
// sides a JPEG can hold.
bool Convertible(const BmpInfo& info) {
  return (info.bytesPerPixel == 1 || info.bytesPerPixel == 3) && info.width > 0 &&
         info.height > 0 && info.width <= kMaxJpegSide && info.height <= kMaxJpegSide;
}

// Packed rows in file order without padding; three-byte pixels become red, green, blue.
void PackRows(const uint8_t* bmp, const BmpInfo& info, uint8_t* packed) {
  const std::size_t rowBytes = static_cast<std::size_t>(info.width) * info.bytesPerPixel;
  for (int32_t r = 0; r < info.height; ++r) {
    const uint8_t* from = bmp + info.dataOffset + static_cast<std::size_t>(r) * info.stride;
    uint8_t* to = packed + static_cast<std::size_t>(r) * rowBytes;
    std::memcpy(to, from, rowBytes);
    if (info.bytesPerPixel != 3) continue;
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      const uint8_t first = to[x];
      to[x] = to[x + 2];
      to[x + 2] = first;
    }
  }
}

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf abandon;
};

// libjpeg's fatal errors must neither print nor end the host: leave the encoding.
void OnFatalError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->abandon, 1);
}

void OnMessage(j_common_ptr) {}

void SetImageParameters(jpeg_compress_struct& cinfo, const BmpInfo& info) {
  cinfo.image_width = static_cast<JDIMENSION>(info.width);
  cinfo.image_height = static_cast<JDIMENSION>(info.height);
  cinfo.input_components = info.bytesPerPixel;
  cinfo.in_color_space = info.bytesPerPixel == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
}

// The rows go in from the last packed row back, so the picture's top comes first.
void WriteRows(jpeg_compress_struct& cinfo, const BmpInfo& info, const uint8_t* packed) {
  const JDIMENSION rowBytes = static_cast<JDIMENSION>(info.width * info.bytesPerPixel);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              rowBytes, 1);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::size_t from = static_cast<std::size_t>(info.height) - 1 - cinfo.next_scanline;
    std::memcpy(row[0], packed + from * rowBytes, rowBytes);
    jpeg_write_scanlines(&cinfo, row, 1);
  }
}

// Only plain data lives in this frame, so leaving it by longjmp skips no destructor.
void Compress(const BmpInfo& info, const uint8_t* packed, uint8_t* area, int32_t capacity,
              int32_t* length) {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnFatalError;
  errors.pub.output_message = OnMessage;
  if (setjmp(errors.abandon) != 0) {
    jpeg_destroy_compress(&cinfo);
    *length = 0;
    return;
  }
  jpeg_create_compress(&cinfo);
  InstallAreaDestination(&cinfo, area, capacity, length);
  SetImageParameters(cinfo, info);
  jpeg_start_compress(&cinfo, TRUE);
  WriteRows(cinfo, info, packed);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

}  // namespace

void BmpToJpeg(const uint8_t* bmp, uint8_t* area, int32_t* length) {
  if (bmp == nullptr || area == nullptr || length == nullptr || *length < kMinimumCapacity) return;
  const int32_t capacity = *length;
  const BmpInfo info = ReadBmpInfo(bmp);
  *length = 0;
  if (!Convertible(info)) return;
  std::vector<uint8_t> packed;
  try {
    packed.resize(static_cast<std::size_t>(info.width) * info.height * info.bytesPerPixel);
  } catch (const std::bad_alloc&) {
    return;
  }
  PackRows(bmp, info, packed.data());
  Compress(info, packed.data(), area, capacity, length);
}

}  // namespace krdx
