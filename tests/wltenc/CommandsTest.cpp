// The photo commands on real files: BMP, PPM and PNG in, WLT out; WLT in, BMP or JPEG out; and
// the krdx-wlt program on the same files.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tools/wltenc/ImageIo.h"
#include "tools/wltenc/SamplePortrait.h"
#include "tools/wltenc/WltCommands.h"

namespace krdx::wltenc {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture object, so portrait_ and err_ start anew every time, while err_
// gathers the messages of all calls within one test. The files live in a directory named after the
// running test, which keeps tests from touching each other's files; nothing deletes it afterwards,
// so the outputs can be inspected after a run.
class WltCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KRDX_BINARY_DIR) / "wltenc-test-files" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an earlier run left behind; otherwise a stale output could satisfy or break a
    // check such as the one that o.bmp does not exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    portrait_.width = kPhotoWidth;
    portrait_.height = kPhotoHeight;
    portrait_.rgb = MakeSamplePortraitRgb();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // A fatal assertion returns only from this helper, so the calling test carries on after a
    // failed write.
    ASSERT_TRUE(WriteFileBytes(Path(name), bytes.data(), bytes.size()));
  }
  std::vector<uint8_t> Read(const std::string& name) const {
    std::vector<uint8_t> bytes;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(ReadFileBytes(Path(name), bytes)) << name;
    return bytes;
  }
  std::vector<uint8_t> Png(const Image& image) const {
    png_image png;
    // libpng's simplified API requires the opaque pointer to be null before the first call, which
    // the zeroing ensures.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and only stores the needed size; the second call
    // then fills a buffer of that size. The zero row stride means tightly packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(
        png_image_write_to_memory(&png, out.data(), &size, 0, image.rgb.data(), 0, nullptr));
    out.resize(size);
    return out;
  }

  fs::path dir_;
  Image portrait_;
  std::ostringstream err_;
};

// All three formats are lossless, so the encoder must see identical pixels and produce identical
// bytes, equal also to the sample encoded without any file.
TEST_F(WltCommands, EveryInputFormatGivesTheSamePhoto) {
  Write("in.bmp", EncodeBmp(portrait_));
  Write("in.ppm", EncodePpm(portrait_));
  Write("in.png", Png(portrait_));
  for (const char* name : {"in.bmp", "in.ppm", "in.png"}) {
    ASSERT_EQ(RunWltEncode(Path(name), Path(std::string(name) + ".wlt"), "auto", err_), kWltOk)
        << name << ": " << err_.str();
  }
  const std::vector<uint8_t> wlt = Read("in.bmp.wlt");
  ASSERT_EQ(wlt.size(), 1024u);
  EXPECT_EQ(Read("in.ppm.wlt"), wlt);
  EXPECT_EQ(Read("in.png.wlt"), wlt);
  const WltPhoto sample = EncodeSamplePortrait();
  // This form of std::equal takes its length from wlt alone, so it relies on the size asserted
  // above.
  EXPECT_TRUE(std::equal(wlt.begin(), wlt.end(), sample.begin()));
}

TEST_F(WltCommands, DecodesToBmpAndToTheDriversJpeg) {
  Write("in.ppm", EncodePpm(portrait_));
  ASSERT_EQ(RunWltEncode(Path("in.ppm"), Path("p.wlt"), "none", err_), kWltOk) << err_.str();
  ASSERT_EQ(RunWltDecode(Path("p.wlt"), Path("out.bmp"), err_), kWltOk) << err_.str();
  // The upper-case extension must still select JPEG, which the marker bytes below confirm.
  ASSERT_EQ(RunWltDecode(Path("p.wlt"), Path("out.JPG"), err_), kWltOk) << err_.str();
  const std::vector<uint8_t> bmp = Read("out.bmp");
  // 102 pixels take 306 bytes, padded to 308 per row; 126 rows give 38808, plus 54 bytes of
  // headers.
  ASSERT_EQ(bmp.size(), 38862u);
  Image decoded;
  ASSERT_TRUE(DecodeImage(bmp, decoded, nullptr));
  EXPECT_EQ(decoded.width, kPhotoWidth);
  EXPECT_EQ(decoded.height, kPhotoHeight);
  const std::vector<uint8_t> jpg = Read("out.JPG");
  // Must be fatal, since the checks below index from both ends: FF D8 opens a JPEG and FF D9
  // closes it.
  ASSERT_GE(jpg.size(), 4u);
  EXPECT_LE(jpg.size(), 4096u);
  EXPECT_EQ(jpg[0], 0xFF);
  EXPECT_EQ(jpg[1], 0xD8);
  EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);
  EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);
}

TEST_F(WltCommands, MaskFileMarksTheSubjectWithBrightPixels) {
  Write("in.bmp", EncodeBmp(portrait_));
  Image mask;
  mask.width = kPhotoWidth;
  mask.height = kPhotoHeight;
  mask.rgb.assign(static_cast<size_t>(kPhotoPixels) * 3, 0);
  for (int y = 20; y < 126; ++y) {
    for (int x = 0; x < 102; ++x) {
      // Columns 26 to 76 from row 20, then the full width from row 91: a head on shoulders, joined
      // into a single part.
      if (y > 90 || (x > 25 && x < 77)) std::memset(&mask.rgb[(y * 102 + x) * 3], 255, 3);
    }
  }
  Write("mask.png", Png(mask));
  ASSERT_EQ(RunWltEncode(Path("in.bmp"), Path("m.wlt"), Path("mask.png"), err_), kWltOk)
      << err_.str();
  ASSERT_EQ(RunWltEncode(Path("in.bmp"), Path("a.wlt"), "auto", err_), kWltOk);
  EXPECT_NE(Read("m.wlt"), Read("a.wlt"));
  EXPECT_NE(err_.str().find("1 contour"), std::string::npos) << err_.str();
}

TEST_F(WltCommands, ResamplesOtherSizesAndSaysSo) {
  // Exactly twice the photo's width and height.
  Write("big.ppm", EncodePpm(Resize(portrait_, 204, 252)));
  ASSERT_EQ(RunWltEncode(Path("big.ppm"), Path("b.wlt"), "auto", err_), kWltOk);
  EXPECT_NE(err_.str().find("resampled to 102 x 126"), std::string::npos) << err_.str();
  EXPECT_EQ(Read("b.wlt").size(), 1024u);
}

TEST_F(WltCommands, RefusesWhatItCannotUse) {
  Write("in.ppm", EncodePpm(portrait_));
  Write("short.wlt", std::vector<uint8_t>(1000, 0));
  // As long as a real photo, so its length cannot be the reason it is refused.
  std::vector<uint8_t> notWlt(1024, 0);
  notWlt[0] = 'W';
  notWlt[1] = 'L';
  notWlt[2] = 0x65;
  notWlt[6] = '2';
  Write("bad.wlt", notWlt);
  Write("text.txt", {'h', 'i'});
  EXPECT_EQ(RunWltEncode(Path("missing.ppm"), Path("x.wlt"), "auto", err_), kWltFailed);
  EXPECT_EQ(RunWltEncode(Path("text.txt"), Path("x.wlt"), "auto", err_), kWltFailed);
  // An empty mask argument is a usage error, whereas naming a mask file that cannot be read, as in
  // the next call, is a failure.
  EXPECT_EQ(RunWltEncode(Path("in.ppm"), Path("x.wlt"), "", err_), kWltBadUsage);
  EXPECT_EQ(RunWltEncode(Path("in.ppm"), Path("x.wlt"), Path("missing.png"), err_), kWltFailed);
  EXPECT_EQ(RunWltEncode(Path("in.ppm"), Path("no/such/dir/x.wlt"), "auto", err_), kWltFailed);
  EXPECT_EQ(RunWltDecode(Path("short.wlt"), Path("o.bmp"), err_), kWltFailed);
  EXPECT_EQ(RunWltDecode(Path("bad.wlt"), Path("o.bmp"), err_), kWltFailed);
  // Neither refused decode may leave an output file behind.
  EXPECT_FALSE(fs::exists(Path("o.bmp")));
  // A valid photo is needed here so that only the unsupported .gif extension can cause the error
  // that follows.
  ASSERT_EQ(RunWltEncode(Path("in.ppm"), Path("ok.wlt"), "auto", err_), kWltOk);
  EXPECT_EQ(RunWltDecode(Path("ok.wlt"), Path("o.gif"), err_), kWltBadUsage);
}

TEST_F(WltCommands, ProgramEncodesAndDecodesFromTheCommandLine) {
  // The test runs the built executable, so that target must be built first.
  const std::string program = std::string(KRDX_BINARY_DIR) + "/tools/wltenc/krdx-wlt";
  ASSERT_TRUE(fs::exists(program));
  const std::string quiet = " 2>" + Path("log.txt");
  // The three commands form a chain: sample writes the picture that encode reads, and encode
  // writes the photo that decode reads.
  ASSERT_EQ(std::system((program + " sample " + Path("s.bmp") + quiet).c_str()), 0);
  ASSERT_EQ(std::system((program + " encode " + Path("s.bmp") + " " + Path("s.wlt") +
                         " --mask auto" + quiet)
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system((program + " decode " + Path("s.wlt") + " " + Path("s.jpg") + quiet).c_str()), 0);
  EXPECT_EQ(Read("s.wlt").size(), 1024u);
  EXPECT_EQ(Read("s.jpg")[0], 0xFF);
  // Leaving out the output path must give a non-zero exit status.
  EXPECT_NE(std::system((program + " encode " + Path("s.bmp") + quiet).c_str()), 0);
}

}  // namespace
}  // namespace krdx::wltenc
