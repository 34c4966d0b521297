// krdx-wlt: the WLT photo encoder and decoder on the command line.
//   krdx-wlt encode IN OUT.wlt [--mask FILE|auto|none]
//   krdx-wlt decode IN.wlt OUT.bmp|OUT.jpg
//   krdx-wlt sample OUT.bmp|OUT.ppm|OUT.wlt   (the built-in synthetic portrait)
#include <iostream>
#include <string>

#include "ImageIo.h"
#include "SamplePortrait.h"
#include "WltCommands.h"

namespace {

// The ending is checked before anything is written, and the whole file is built in memory first,
// so an unsupported ending leaves the disk untouched. The result becomes the exit code: bad usage
// for the ending, failed for the write.
int WriteSample(const std::string& out) {
  using namespace krdx::wltenc;
  std::vector<uint8_t> bytes;
  // The match is case-sensitive: "a.wlt" gives ".wlt", but "a.WLT" is refused. A name under four
  // characters gets an empty ending, since size() - 4 would wrap round and make substr throw.
  const std::string ext = out.size() >= 4 ? out.substr(out.size() - 4) : std::string();
  if (ext == ".wlt") {
    const WltPhoto photo = EncodeSamplePortrait();
    bytes.assign(photo.begin(), photo.end());
  } else {
    Image image;
    image.width = kPhotoWidth;
    image.height = kPhotoHeight;
    image.rgb = MakeSamplePortraitRgb();
    if (ext == ".bmp") {
      bytes = EncodeBmp(image);
    } else if (ext == ".ppm") {
      bytes = EncodePpm(image);
    } else {
      std::cerr << "the sample is written as .bmp, .ppm or .wlt\n";
      return kWltBadUsage;
    }
  }
  if (!WriteFileBytes(out, bytes.data(), bytes.size())) {
    std::cerr << "cannot write " << out << "\n";
    return kWltFailed;
  }
  return kWltOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: krdx-wlt encode IN OUT.wlt [--mask FILE|auto|none]\n"
      "       krdx-wlt decode IN.wlt OUT.bmp|OUT.jpg\n"
      "       krdx-wlt sample OUT.bmp|OUT.ppm|OUT.wlt\n";
  // argc counts the program name: encode IN OUT makes 4, and --mask with its value makes 6. With
  // 5, the option lacks its value, no branch matches and the usage text is printed.
  if (argc >= 2 && std::string(argv[1]) == "encode" && (argc == 4 || argc == 6)) {
    std::string mask = "auto";
    if (argc == 6) {
      if (std::string(argv[4]) != "--mask") {
        std::cerr << usage;
        return krdx::wltenc::kWltBadUsage;
      }
      mask = argv[5];
    }
    return RunWltEncode(argv[2], argv[3], mask, std::cerr);
  }
  if (argc == 4 && std::string(argv[1]) == "decode")
    return RunWltDecode(argv[2], argv[3], std::cerr);
  if (argc == 3 && std::string(argv[1]) == "sample") return WriteSample(argv[2]);
  std::cerr << usage;
  return krdx::wltenc::kWltBadUsage;
}
