// The pictures the encoder's round trips and the photo benchmarks run on: the synthetic sample
// portrait, then the natural photographs in tests/data/pictures (SOURCES.md there), each plain
// and with a white background around its subject.
#pragma once

#include <string>
#include <vector>

#include "tools/wltenc/ImageIo.h"
#include "tools/wltenc/SamplePortrait.h"

namespace krdx::wltenc {

struct TestPicture {
  std::string name;
  std::vector<uint8_t> rgb;  // 102 x 126, empty when its file could not be read
};

inline const char* const kNaturalPictureNames[] = {"astronaut", "chelsea", "coffee", "rocket"};

inline std::vector<uint8_t> ReadTestPicture(const std::string& name) {
  Image image;
  if (!ReadImage(std::string(KRDX_TEST_DATA_DIR) + "/pictures/" + name + ".png", image, nullptr) ||
      image.width != kPhotoWidth || image.height != kPhotoHeight) {
    return {};
  }
  return image.rgb;
}

inline std::vector<TestPicture> TestPictures() {
  std::vector<TestPicture> pictures{{"sample-portrait", MakeSamplePortraitRgb()}};
  for (const char* name : kNaturalPictureNames) {
    for (const std::string variant : {"", "-white"}) {
      pictures.push_back({name + variant, ReadTestPicture(name + variant)});
    }
  }
  return pictures;
}

}  // namespace krdx::wltenc
