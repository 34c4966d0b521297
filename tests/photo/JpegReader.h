// Reads a JPEG in memory back with libjpeg, for the tests of the JPEG export.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace krdx {
namespace phototest {

// Carries what ReadJpeg() takes out of a JPEG, from the coding process and quantisation values to
// the pixels. Rows are packed without padding, so At() needs only width and components: with width
// 102 and 3 components, row 125 and column 101 start at byte (125 * 102 + 101) * 3 = 38553. The
// row and column must lie inside the picture.
struct DecodedJpeg {
  int width = 0;
  int height = 0;
  int components = 0;
  bool baseline = false;
  std::vector<int> luminanceTable;    // first row of quantisation table 0, natural order
  std::vector<int> chrominanceTable;  // first row of table 1
  std::vector<uint8_t> pixels;  // rows from the top
  const uint8_t* At(int row, int col) const {
    return pixels.data() + (static_cast<std::size_t>(row) * width + col) * components;
  }
};

// The input must be a JPEG that libjpeg can read, because the standard error manager ends the
// process on a fatal error.
inline DecodedJpeg ReadJpeg(const uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  DecodedJpeg out;
  out.baseline = cinfo.progressive_mode == 0 && cinfo.arith_code == 0;
  // An unfilled table slot is null and leaves its list empty.
  for (int i = 0; i < 8; ++i) {
    if (cinfo.quant_tbl_ptrs[0] != nullptr) out.luminanceTable.push_back(cinfo.quant_tbl_ptrs[0]->quantval[i]);
    if (cinfo.quant_tbl_ptrs[1] != nullptr) out.chrominanceTable.push_back(cinfo.quant_tbl_ptrs[1]->quantval[i]);
  }
  jpeg_start_decompress(&cinfo);
  // The output size is set by jpeg_start_decompress(), so the buffer cannot be sized earlier.
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.components = cinfo.output_components;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * out.components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace phototest
}  // namespace krdx
