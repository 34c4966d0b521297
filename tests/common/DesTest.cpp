// DES and two-key triple DES over hexadecimal text: known answers, padding, digit case,
// the readings chosen for odd input, and the wrong-key-length message.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/Des.h"
#include "tests/common/VectorFile.h"

namespace krdx {
namespace {

std::string Lower(std::string text) {
  // Passing a negative char to tolower is undefined, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(DesTest, KnownAnswersFromTheVectorFileBothWays) {
  int single = 0, triple = 0;
  for (const auto& fields : test::ReadVectorLines("des.txt")) {
    // Each line holds the kind, the key, the plain text and the cipher text.
    ASSERT_EQ(4u, fields.size());
    const std::string& key = fields[1];
    const std::string& plain = fields[2];
    const std::string& cipher = fields[3];
    if (fields[0] == "des") {
      EXPECT_EQ(cipher, DesHex(plain, key, kDesEncrypt)) << key << " " << plain;
      EXPECT_EQ(plain, DesHex(cipher, key, kDesDecrypt)) << key << " " << cipher;
      ++single;
    } else {
      ASSERT_EQ("3des", fields[0]);
      EXPECT_EQ(cipher, TripleDesHex(plain, key, kDesEncrypt)) << key << " " << plain;
      EXPECT_EQ(plain, TripleDesHex(cipher, key, kDesDecrypt)) << key << " " << cipher;
      ++triple;
    }
  }
  // The counts guard against a vector file that lost lines: with an empty one the loop would check
  // nothing and still pass. They have to change together with the file.
  EXPECT_EQ(7, single);
  EXPECT_EQ(4, triple);
}

struct PaddingCase {
  const char* data;
  const char* enciphered;  // the block actually enciphered, as text
  // Counted in hex digits, so one 8-byte block is 16.
  std::size_t resultLength;
};

class DesPaddingTest : public ::testing::TestWithParam<PaddingCase> {};

// Padding works on digits, not bytes: an 8 is added, then zeros up to the next multiple of 16. 15
// digits get just the 8, 14 get 80, and 17 leave a last piece of "0" that becomes
// 0800000000000000. Whole blocks and empty data get nothing added.
TEST_P(DesPaddingTest, ShortLastPieceGetsEightyThenZeros) {
  const char* kKey = "133457799BBCDFF1";
  const PaddingCase& c = GetParam();
  const std::string result = DesHex(c.data, kKey, kDesEncrypt);
  EXPECT_EQ(c.resultLength, result.size());
  EXPECT_EQ(DesHex(c.enciphered, kKey, kDesEncrypt), result);
  // Decryption removes nothing: the completed blocks come back whole.
  EXPECT_EQ(c.enciphered, DesHex(result, kKey, kDesDecrypt));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DesPaddingTest,
    ::testing::Values(PaddingCase{"", "", 0},
                      PaddingCase{"01", "0180000000000000", 16},
                      PaddingCase{"0123456789ABCD", "0123456789ABCD80", 16},
                      PaddingCase{"0123456789ABCDE", "0123456789ABCDE8", 16},
                      PaddingCase{"0123456789ABCDEF", "0123456789ABCDEF", 16},
                      PaddingCase{"0123456789ABCDEF0", "0123456789ABCDEF0800000000000000", 32},
                      PaddingCase{"0123456789ABCDEF0123456789ABCDE",
                                  "0123456789ABCDEF0123456789ABCDE8", 32}),
    [](const ::testing::TestParamInfo<PaddingCase>& info) {
      // googletest needs unique test names, so two rows must not have data of the same length.
      return "Digits" + std::to_string(std::string(info.param.data).size());
    });

// The padding cases compare DesHex with itself; these fixed results tie the padded blocks to known
// values.
TEST(DesTest, PaddedBlocksMatchTheVectorFile) {
  EXPECT_EQ("8D038FA5DE49833E", DesHex("0123456789ABCD", "133457799BBCDFF1", kDesEncrypt));
  EXPECT_EQ("9BB16C916DA6D025", DesHex("0123456789ABCDE", "133457799BBCDFF1", kDesEncrypt));
}

TEST(DesTest, DigitCaseOfDataAndKeyDoesNotMatterAndResultIsUpperCase) {
  const std::string key = "0123456789ABCDEF";
  // 22 digits, so the second block is padded and letter case is tried on a short piece as well as
  // on a full one.
  const std::string data = "4E6F772069732074ABCDEF";
  const std::string expected = DesHex(data, key, kDesEncrypt);
  EXPECT_EQ(expected, DesHex(Lower(data), Lower(key), kDesEncrypt));
  EXPECT_EQ(expected, DesHex(data, Lower(key), kDesEncrypt));
  EXPECT_EQ(expected.substr(0, 16), "3FA40E8A984D4815");
  for (char c : expected) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));

  const std::string tripleKey = "00112233445566778899AABBCCDDEEFF";
  EXPECT_EQ("496BD7A351364453", TripleDesHex("1122334455667788", Lower(tripleKey), kDesEncrypt));
  // Lower-case cipher text is accepted for decryption, and the result is in upper case again.
  EXPECT_EQ("1122334455667788", TripleDesHex("496bd7a351364453", tripleKey, kDesDecrypt));
}

TEST(DesTest, AnyNonZeroDirectionDecrypts) {
  // 2 and -1 must behave like 1, so the direction may not be tested for equality with a single
  // decrypt value.
  for (int direction : {1, 2, -1}) {
    EXPECT_EQ("0123456789ABCDEF", DesHex("85E813540F0AB405", "133457799BBCDFF1", direction));
  }
}

// The eight digits after the sixteenth are ignored. TripleDesHex is stricter and refuses a key of
// the wrong length.
TEST(DesTest, OnlyTheFirstSixteenKeyDigitsCount) {
  EXPECT_EQ("85E813540F0AB405",
            DesHex("0123456789ABCDEF", "133457799BBCDFF1FFFFFFFF", kDesEncrypt));
}

// Triple DES encrypts, decrypts and encrypts again; with equal halves the first two steps cancel
// out and one encryption remains. The lengths of 16, 14 and 20 digits also compare how both
// functions fill up short pieces in each direction.
TEST(DesTest, TripleWithEqualHalvesIsSingleDesBothWays) {
  const std::string half = "133457799BBCDFF1";
  for (const char* data : {"0123456789ABCDEF", "0123456789ABCD", "00112233445566778899"}) {
    for (int direction : {kDesEncrypt, kDesDecrypt}) {
      EXPECT_EQ(DesHex(data, half, direction), TripleDesHex(data, half + half, direction))
          << data << " direction " << direction;
    }
  }
}

// After the first step the text consists of whole blocks, so the later steps find nothing to fill.
// Padding the 14 digits by hand with 80 must therefore give the same result.
TEST(DesTest, TripleEncryptionPadsOnlyInItsFirstStep) {
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  EXPECT_EQ(TripleDesHex("0123456789ABCD80", key, kDesEncrypt),
            TripleDesHex("0123456789ABCD", key, kDesEncrypt));
  EXPECT_EQ("", TripleDesHex("", key, kDesEncrypt));
}

// The readings chosen for input no caller produces: each is a fill with the digit 0.
TEST(DesTest, NonHexDigitsCountAsZero) {
  const std::string key = "0123456789ABCDEF";
  // The text is sixteen characters long and none is a hex digit, so it makes one block of zeros.
  EXPECT_EQ(DesHex("0000000000000000", key, kDesEncrypt),
            DesHex("zz--  ..GGgg\t\n!?", key, kDesEncrypt).substr(0, 16));
  // The same holds in a key: x and y stand where the other key has 0.
  EXPECT_EQ(DesHex("0123456789ABCDEF", "01F1FF6A894E459A", kDesEncrypt),
            DesHex("0123456789ABCDEF", "0123456789ABxDyF", kDesEncrypt));
}

TEST(DesTest, ShortDesKeyIsCompletedWithZeros) {
  // Eight digits are given and eight zeros fill the rest. Unlike data for encryption, a key gets
  // no leading 8.
  EXPECT_EQ(DesHex("0123456789ABCDEF", "1334577900000000", kDesEncrypt),
            DesHex("0123456789ABCDEF", "13345779", kDesEncrypt));
  EXPECT_EQ(DesHex("0123456789ABCDEF", "0000000000000000", kDesEncrypt),
            DesHex("0123456789ABCDEF", "", kDesEncrypt));
}

TEST(DesTest, DecryptionCompletesAShortLastPieceWithZeros) {
  const std::string key = "0123456789ABCDEF";
  // 20 digits make one full block and the piece 6A27, which is filled to 6A27000000000000. Here
  // the fill is plain zeros, while encryption would put an 8 first. The result is two whole
  // blocks, 32 digits.
  const std::string result = DesHex("3FA40E8A984D48156A27", key, kDesDecrypt);
  EXPECT_EQ(32u, result.size());
  EXPECT_EQ("4E6F772069732074", result.substr(0, 16));
  EXPECT_EQ(DesHex("6A27000000000000", key, kDesDecrypt), result.substr(16));
}

class TripleDesKeyLengthTest : public ::testing::TestWithParam<std::size_t> {};

// Only 32 digits are accepted. 16 would do for single DES but is refused here, and 31 and 33 show
// that a key is neither filled up nor cut.
TEST_P(TripleDesKeyLengthTest, WrongLengthPrintsTheGbkMessageAndGivesNothing) {
  const std::string key(GetParam(), 'A');
  for (int direction : {kDesEncrypt, kDesDecrypt}) {
    ::testing::internal::CaptureStdout();
    const std::string result = TripleDesHex("0123456789ABCDEF", key, direction);
    // This ends the capture, so it has to run in each round before the next one starts. The exact
    // comparison below also proves that the message is printed once, not once per DES step.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("", result);
    // "密钥长度错" in code page 936.
    EXPECT_EQ("\xC3\xDC\xD4\xBF\xB3\xA4\xB6\xC8\xB4\xED\n", printed);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TripleDesKeyLengthTest,
                         ::testing::Values(0u, 16u, 31u, 33u, 64u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // The length is the whole parameter, so the names stay unique as long
                           // as no length is listed twice.
                           return "Digits" + std::to_string(info.param);
                         });

TEST(DesTest, RightKeyLengthPrintsNothing) {
  ::testing::internal::CaptureStdout();
  // The same letter A as in the refused keys, now 32 times, so length alone makes the difference.
  TripleDesHex("0123456789ABCDEF", std::string(32, 'A'), kDesEncrypt);
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace krdx
