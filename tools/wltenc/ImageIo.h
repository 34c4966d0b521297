// Picture files for the encoder's command line: 24-bit BMP, binary or text PPM and PNG in, raw
// files out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krdx::wltenc {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue, top row first
};

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out);
bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size);
// Why the last of these two failed, in words ("No such file or directory").
std::string LastFileError();

// Decodes a BMP (24-bit, uncompressed, either row order), PPM (P6 or P3, maxval up to 255) or
// PNG image, chosen by the file's first bytes. False with `error` set otherwise.
bool DecodeImage(const std::vector<uint8_t>& file, Image& out, std::string* error);
bool ReadImage(const std::string& path, Image& out, std::string* error);

// File images of a picture: binary PPM, and a 24-bit bottom-up BMP.
std::vector<uint8_t> EncodePpm(const Image& image);
std::vector<uint8_t> EncodeBmp(const Image& image);

// Bilinear resampling to width x height.
Image Resize(const Image& in, int width, int height);

}  // namespace krdx::wltenc
