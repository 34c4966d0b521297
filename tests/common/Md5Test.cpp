// MD5 digest text: RFC 1321 suite, 32-bit words, appending and the shared context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/Md5.h"
#include "tests/common/VectorFile.h"

namespace krdx {
namespace {

// Checks an MD5 module whose running state is shared by its callers: Md5Start resets it, Md5Add
// feeds it and Md5FinishHex appends the hex digest to NUL-terminated text. The three must run in
// that order, and one digest must be finished before the next starts. Buffers therefore begin as
// an empty string unless a prefix is wanted.
std::string DigestOfText(const std::string& text) {
  char buffer[128] = {};
  Md5Start();
  Md5Add(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  Md5FinishHex(buffer);
  return buffer;
}

TEST(Md5Test, KnownAnswersFromTheVectorFile) {
  int texts = 0, words = 0;
  for (const auto& fields : test::ReadVectorLines("md5.txt")) {
    ASSERT_EQ(3u, fields.size());
    if (fields[0] == "text") {
      EXPECT_EQ(fields[2], DigestOfText(fields[1])) << '"' << fields[1] << '"';
      ++texts;
    } else {
      ASSERT_EQ("word", fields[0]);
      const uint32_t value = static_cast<uint32_t>(std::stoul(fields[1], nullptr, 16));
      char buffer[128] = {};
      Md5OfWordHex(&value, buffer);
      EXPECT_EQ(fields[2], std::string(buffer)) << fields[1];
      ++words;
    }
  }
  // ReadVectorLines returns an empty list when the file cannot be opened, so without these counts
  // the loop would pass having checked nothing.
  EXPECT_EQ(7, texts);
  EXPECT_EQ(5, words);
}

TEST(Md5Test, PiecewiseAddingEqualsOneAdd) {
  // Pieces that straddle the 64-byte block and the 56-byte padding boundary.
  std::string message(200, '\0');
  // 7 is odd, so the values repeat only after 256 steps: all 200 bytes differ, and a lost or
  // misplaced piece changes the input.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    const std::string whole = DigestOfText(message.substr(0, total));
    for (std::size_t cut : {1u, 13u, 54u, 64u}) {
      // The subtraction below is unsigned: total 55 with cut 64 would wrap to a huge length.
      if (cut >= total) continue;
      char buffer[128] = {};
      Md5Start();
      Md5Add(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(cut));
      Md5Add(reinterpret_cast<const uint8_t*>(message.data()) + cut,
             static_cast<uint32_t>(total - cut));
      Md5FinishHex(buffer);
      EXPECT_EQ(whole, std::string(buffer)) << total << " split at " << cut;
    }
  }
}

TEST(Md5Test, FinishAppendsAfterTextAlreadyInTheBuffer) {
  char buffer[128];
  std::memset(buffer, 'x', sizeof buffer);
  std::strcpy(buffer, "key:");
  const uint32_t zero = 0;
  Md5OfWordHex(&zero, buffer);
  EXPECT_STREQ("key:f1d3ff8443297732862df21dc4e57262", buffer);
  // The NUL ends the text and nothing after it is touched.
  EXPECT_EQ('x', buffer[4 + 32 + 1]);
}

TEST(Md5Test, WordOfZeroIsTheDigestOfFourZeroBytes) {
  const uint8_t zeros[4] = {};
  char expected[128] = {};
  Md5Start();
  Md5Add(zeros, sizeof zeros);
  Md5FinishHex(expected);
  char actual[128] = {};
  const uint32_t zero = 0;
  Md5OfWordHex(&zero, actual);
  EXPECT_STREQ(expected, actual);
}

}  // namespace
}  // namespace krdx
