#include "ImageIo.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace krdx::wltenc {
namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Largest picture side accepted, to keep a damaged header from asking for gigabytes.
constexpr int kMaxSide = 8192;

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool DecodeBmp(const std::vector<uint8_t>& f, Image& out, std::string* error) {
  if (f.size() < 54) return Fail(error, "BMP file too short");
  const uint32_t offset = Le32(&f[10]);
  const int32_t width = static_cast<int32_t>(Le32(&f[18]));
  const int32_t rawHeight = static_cast<int32_t>(Le32(&f[22]));
  const uint16_t bits = Le16(&f[28]);
  const uint32_t compression = Le32(&f[30]);
  if (bits != 24 || compression != 0) return Fail(error, "only 24-bit uncompressed BMP is read");
  const bool bottomUp = rawHeight > 0;
  // Widened before the sign change, because the lowest 32-bit height, -2147483648, has no positive
  // 32-bit counterpart. In 64 bits it becomes 2147483648 and the range check rejects it.
  const int64_t height = bottomUp ? rawHeight : -static_cast<int64_t>(rawHeight);
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    return Fail(error, "BMP size out of range");
  }
  // Rows are padded to a multiple of four bytes: width 102 gives 306 + 3 = 309, masked down to
  // 308.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  // The offset is compared first so that the unsigned subtraction after it cannot wrap round to a
  // huge size.
  if (offset > f.size() || f.size() - offset < stride * static_cast<size_t>(height)) {
    return Fail(error, "BMP pixel data truncated");
  }
  out.width = width;
  out.height = static_cast<int>(height);
  out.rgb.resize(static_cast<size_t>(width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    // A positive height means the bottom row comes first: of 126 rows, picture row 0 is file row
    // 125.
    const size_t fileRow = bottomUp ? static_cast<size_t>(out.height - 1 - y) : y;
    const uint8_t* src = &f[offset + fileRow * stride];
    uint8_t* dst = &out.rgb[static_cast<size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  return true;
}

// Reads f[1] unchecked, so the caller must pass at least two bytes; DecodeImage asks for three.
bool DecodePpm(const std::vector<uint8_t>& f, Image& out, std::string* error) {
  const bool binary = f[1] == '6';
  size_t pos = 2;
  auto skipSpace = [&] {
    for (;;) {
      while (pos < f.size() && std::isspace(f[pos])) ++pos;
      if (pos < f.size() && f[pos] == '#') {
        while (pos < f.size() && f[pos] != '\n') ++pos;
        // Loops again because a comment may be followed by more white space or by another comment.
        continue;
      }
      return;
    }
  };
  auto number = [&](long& v) {
    skipSpace();
    if (pos >= f.size() || !std::isdigit(f[pos])) return false;
    // The digit loop stops once v passes 1000000, so v stays at or below 10000009 and fits even a
    // 32-bit long. Values that large then fail the size, depth or maxval checks.
    v = 0;
    while (pos < f.size() && std::isdigit(f[pos]) && v <= 1000000) v = v * 10 + (f[pos++] - '0');
    return true;
  };
  long w = 0, h = 0, maxval = 0;
  if (!number(w) || !number(h) || !number(maxval)) return Fail(error, "bad PPM header");
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || maxval <= 0 || maxval > 255) {
    return Fail(error, "PPM size or depth not supported");
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  const size_t n = static_cast<size_t>(w) * h * 3;
  out.rgb.resize(n);
  if (binary) {
    // Exactly one byte is skipped, not a run of white space, since the first sample may itself
    // have the value of a space or line feed.
    ++pos;  // the single white space after maxval
    if (pos > f.size() || f.size() - pos < n) return Fail(error, "PPM pixel data truncated");
    for (size_t i = 0; i < n; ++i) out.rgb[i] = static_cast<uint8_t>(f[pos + i] * 255 / maxval);
  } else {
    for (size_t i = 0; i < n; ++i) {
      long v = 0;
      // Rejecting samples above maxval keeps the scaled value within 0 to 255; with maxval 15, a
      // sample of 7 becomes 7 * 255 / 15 = 119.
      if (!number(v) || v > maxval) return Fail(error, "PPM pixel data truncated");
      out.rgb[i] = static_cast<uint8_t>(v * 255 / maxval);
    }
  }
  return true;
}

bool DecodePng(const std::vector<uint8_t>& f, Image& out, std::string* error) {
  png_image image;
  // libpng's simplified interface expects a cleared structure with the version filled in before
  // the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, f.data(), f.size())) {
    return Fail(error, "bad PNG file");
  }
  // The header is known at this point but no pixels are decoded, so an oversized picture is turned
  // away before memory is reserved. Leaving early means freeing the read state by hand.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return Fail(error, "PNG size out of range");
  }
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it, and it
  // makes libpng convert palette, grey or 16-bit input to 8-bit RGB.
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return Fail(error, "PNG pixel data unreadable");
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // a folder opens, then fails its first read (errno EISDIR)
  }
  return !in.bad();
}

bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out.flush());
}

std::string LastFileError() {
  // The streams open and write through the C library, which leaves errno set.
  return errno != 0 ? std::strerror(errno) : "input or output error";
}

bool DecodeImage(const std::vector<uint8_t>& file, Image& out, std::string* error) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0) {
    return DecodePng(file, out, error);
  }
  if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return DecodeBmp(file, out, error);
  if (file.size() >= 3 && file[0] == 'P' && (file[1] == '6' || file[1] == '3')) {
    return DecodePpm(file, out, error);
  }
  return Fail(error, "not a BMP, PPM or PNG picture");
}

bool ReadImage(const std::string& path, Image& out, std::string* error) {
  std::vector<uint8_t> file;
  if (!ReadFileBytes(path, file)) return Fail(error, "cannot read the file: " + LastFileError());
  return DecodeImage(file, out, error);
}

std::vector<uint8_t> EncodePpm(const Image& image) {
  const std::string header =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), image.rgb.begin(), image.rgb.end());
  return out;
}

std::vector<uint8_t> EncodeBmp(const Image& image) {
  const size_t stride = (static_cast<size_t>(image.width) * 3 + 3) & ~size_t{3};
  const size_t size = 54 + stride * image.height;
  // Starting from zeros leaves only the non-zero header fields to set; the compression field and
  // the row padding are already right.
  std::vector<uint8_t> out(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(image.width));
  put32(22, static_cast<uint32_t>(image.height));
  out[26] = 1;
  out[28] = 24;
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = &out[54 + static_cast<size_t>(image.height - 1 - y) * stride];
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* px = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      row[x * 3] = px[2];
      row[x * 3 + 1] = px[1];
      row[x * 3 + 2] = px[0];
    }
  }
  return out;
}

// Expects both pictures to have sides of at least 1. Each output pixel blends the four source
// pixels around its mapped centre, so a strong reduction passes over source pixels in between.
Image Resize(const Image& in, int width, int height) {
  Image out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // Pixel centres are mapped, not corners: shrinking 4 rows to 2 puts row 0 at 0.5 * 4 / 2 - 0.5
    // = 0.5, midway between source rows 0 and 1. Enlarging 2 to 4 gives -0.25 for row 0, which the
    // clamp moves to 0.
    const double sy = std::clamp((y + 0.5) * in.height / height - 0.5, 0.0, in.height - 1.0);
    // On the last source row y1 equals y0, so the blend never reads past the picture.
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, in.height - 1);
    const double fy = sy - y0;
    for (int x = 0; x < width; ++x) {
      const double sx = std::clamp((x + 0.5) * in.width / width - 0.5, 0.0, in.width - 1.0);
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, in.width - 1);
      const double fx = sx - x0;
      for (int ch = 0; ch < 3; ++ch) {
        auto at = [&](int xx, int yy) {
          return static_cast<double>(in.rgb[(static_cast<size_t>(yy) * in.width + xx) * 3 + ch]);
        };
        const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                         (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        out.rgb[(static_cast<size_t>(y) * width + x) * 3 + ch] =
            static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return out;
}

}  // namespace krdx::wltenc
