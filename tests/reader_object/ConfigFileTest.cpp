// The configuration file beside the executable: loaded raw, up to 132 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ModulePath.h"
#include "reader/CardReader.h"

namespace {

// Loads a configuration file into a reader's raw block and composes that file's path, checking
// both against values worked out here. The fixture writes a real file beside the test executable,
// has a reader load it and compares the block byte by byte; the path tests handle strings alone
// and touch no file. This helper finds the directory on its own, keeping the executable's path
// through its last separator and adding the file name, so writer and loader must agree on the
// place. Whatever file a test leaves there is removed in TearDown.
std::string ConfigPathBesideTestProgram() {
  char executable[4096] = {};
  krdx::platform::ExecutablePath(executable, sizeof executable);
  std::string path(executable);
  return path.substr(0, path.rfind(krdx::platform::PathSeparator()) + 1) + krdx::kConfigFileName;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(ConfigPathBesideTestProgram().c_str()); }

  void WriteConfig(const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(ConfigPathBesideTestProgram().c_str(), "wb");
    ASSERT_NE(nullptr, file);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  // Byte i is i * 7 + 1 cut to eight bits: byte 0 is 1, byte 9 is 64. A shorter pattern is a
  // prefix of a longer one, so Pattern(132) also describes the start of a 200-byte file.
  static std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
  }

  krdx::CCardReader reader;
};

// One test for the three file cases: they share the one file beside the test program, and
// ctest runs separate tests at the same time.
TEST_F(ConfigFileTest, LoadsUpTo132BytesAndZerosWhatTheFileLacks) {
  struct Case {
    const char* name;
    int fileSize;  // -1: no file
    bool complete;
  };
  for (const Case c : {Case{"longer file", 200, true}, Case{"exactly 132", 132, true},
                       Case{"short file", 10, false}, Case{"no file", -1, false}}) {
    // Without this the "no file" case would find the 10-byte file of the case before it.
    std::remove(ConfigPathBesideTestProgram().c_str());
    if (c.fileSize >= 0) WriteConfig(Pattern(static_cast<size_t>(c.fileSize)));
    // Zeros found after the load must have been written by it, even when no file exists.
    std::memset(reader.configBlock, 0xEE, sizeof reader.configBlock);
    EXPECT_EQ(c.complete, reader.LoadConfigFile()) << c.name;
    // Gives 132 for 200, 10 for 10 and 0 for -1, which must not reach the conversion to size_t.
    const size_t loaded = c.fileSize < 0 ? 0 : std::min<size_t>(c.fileSize, krdx::kConfigBlockSize);
    const std::vector<uint8_t> expected = Pattern(loaded);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reader.configBlock)) << c.name;
    for (int i = static_cast<int>(loaded); i < krdx::kConfigBlockSize; ++i) {
      ASSERT_EQ(0, reader.configBlock[i]) << c.name << " byte " << i;
    }
  }
}

struct PathCase {
  size_t directoryLength;  // including the final separator
  bool fits;
};

class ConfigPathLimitTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ConfigPathLimitTest, ComposedPathMustFitIn256Characters) {
  const PathCase c = GetParam();
  const std::string separator(1, krdx::platform::PathSeparator());
  std::string executable(c.directoryLength - 1, 'd');
  executable += separator + "krdx";
  char path[krdx::kConfigPathLimit];
  // No NUL is left in the buffer, so the string compared below ends only where ComposeConfigPath
  // put one.
  std::memset(path, 0x7F, sizeof path);
  ASSERT_EQ(c.fits, krdx::ComposeConfigPath(executable.c_str(), path));
  if (c.fits) {
    EXPECT_EQ(std::string(c.directoryLength - 1, 'd') + separator + krdx::kConfigFileName,
              std::string(path));
  }
}

// "TavroCardConfig.dat" is 19 characters: a 236-character directory gives 255 plus NUL.
INSTANTIATE_TEST_SUITE_P(Lengths, ConfigPathLimitTest,
                         ::testing::Values(PathCase{1, true}, PathCase{236, true},
                                           PathCase{237, false}, PathCase{250, false}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return "Directory" + std::to_string(info.param.directoryLength);
                         });

TEST(ConfigPath, ExecutablePathLongerThanTheLimitIsNotUsed) {
  const std::string executable = std::string(300, 'x') + "/krdx";
  char path[krdx::kConfigPathLimit];
  EXPECT_FALSE(krdx::ComposeConfigPath(executable.c_str(), path));
}

}  // namespace
