#include "WltCommands.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iomanip>
#include <vector>

#include "DecodeCheck.h"
#include "ImageIo.h"
#include "WltEncoder.h"
#include "photo/PhotoPipeline.h"

namespace krdx::wltenc {
namespace {

// Mask pictures mark the subject with pixels brighter than this (luminance 0..255).
constexpr int kMaskThreshold = 127;
constexpr size_t kJpegArea = 4096;

// Only s is lower-cased, so tail must be given in lower case: "A.JPG" matches ".jpg". The size
// test comes first because the subtraction would wrap on a shorter name.
bool EndsWith(std::string s, const std::string& tail) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool LoadPhotoPicture(const std::string& path, const char* what, Image& image, std::ostream& err) {
  std::string why;
  if (!ReadImage(path, image, &why)) {
    err << what << " " << path << ": " << why << "\n";
    return false;
  }
  // Another size is reported but accepted, so after success callers can index kPhotoPixels pixels.
  if (image.width != kPhotoWidth || image.height != kPhotoHeight) {
    err << what << " " << path << " is " << image.width << " x " << image.height
        << "; resampled to 102 x 126\n";
    image = Resize(image, kPhotoWidth, kPhotoHeight);
  }
  return true;
}

}  // namespace

int RunWltEncode(const std::string& in, const std::string& outWlt, const std::string& mask,
                 std::ostream& err) {
  Image picture;
  if (!LoadPhotoPicture(in, "picture", picture, err)) return kWltFailed;
  EncodeOptions options;
  if (mask == "auto") {
    options = JudgedBy(picture.rgb, MaskMode::kAuto);
  } else if (mask == "none") {
    options = JudgedBy(picture.rgb, MaskMode::kNone);
  } else if (mask.empty()) {
    err << "--mask needs auto, none or a picture file\n";
    return kWltBadUsage;
  } else {
    Image m;
    if (!LoadPhotoPicture(mask, "mask", m, err)) return kWltFailed;
    options = JudgedBy(picture.rgb, MaskMode::kGiven);
    options.givenMask.resize(kPhotoPixels);
    for (int i = 0; i < kPhotoPixels; ++i) {
      const int y = (299 * m.rgb[i * 3] + 587 * m.rgb[i * 3 + 1] + 114 * m.rgb[i * 3 + 2]) / 1000;
      options.givenMask[i] = y > kMaskThreshold ? 1 : 0;
    }
  }
  WltPhoto photo{};
  EncodeReport report;
  std::string why;
  if (!EncodeWlt(picture.rgb, options, photo, &report, &why)) {
    err << "encode: " << why << "\n";
    return kWltFailed;
  }
  if (!WriteFileBytes(outWlt, photo.data(), photo.size())) {
    err << "cannot write " << outWlt << ": " << LastFileError() << "\n";
    return kWltFailed;
  }
  err << "wrote " << outWlt << ": 1024 bytes, " << report.levels << " levels, "
      << (report.shape ? std::to_string(report.contours) + " contour(s)" : std::string("no shape"))
      << ", PSNR " << std::fixed << std::setprecision(1) << report.score << " dB\n";
  return kWltOk;
}

int RunWltDecode(const std::string& inWlt, const std::string& out, std::ostream& err) {
  std::vector<uint8_t> file;
  if (!ReadFileBytes(inWlt, file)) {
    err << "cannot read " << inWlt << ": " << LastFileError() << "\n";
    return kWltFailed;
  }
  if (file.size() != kWltSize) {
    err << inWlt << " is " << file.size() << " bytes; a WLT photo is 1024\n";
    return kWltFailed;
  }
  WltPhoto photo{};
  std::copy(file.begin(), file.end(), photo.begin());
  const std::vector<uint8_t> bmp = DecodeToBmp(photo);
  if (bmp.empty()) {
    err << inWlt << " is not a WLT photo (signature refused)\n";
    return kWltFailed;
  }
  if (EndsWith(out, ".jpg") || EndsWith(out, ".jpeg")) {
    std::vector<uint8_t> jpeg(kJpegArea, 0);
    int32_t length = static_cast<int32_t>(kJpegArea);
    BmpToJpeg(bmp.data(), jpeg.data(), &length);
    if (length <= 0) {
      err << "the JPEG encoder made no picture\n";
      return kWltFailed;
    }
    if (!WriteFileBytes(out, jpeg.data(), static_cast<size_t>(length))) {
      err << "cannot write " << out << ": " << LastFileError() << "\n";
      return kWltFailed;
    }
    return kWltOk;
  }
  if (!EndsWith(out, ".bmp")) {
    err << "the output must end in .bmp, .jpg or .jpeg\n";
    return kWltBadUsage;
  }
  if (!WriteFileBytes(out, bmp.data(), bmp.size())) {
    err << "cannot write " << out << ": " << LastFileError() << "\n";
    return kWltFailed;
  }
  return kWltOk;
}

}  // namespace krdx::wltenc
