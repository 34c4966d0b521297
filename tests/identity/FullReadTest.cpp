// A whole identity read against the simulated reader, card and security-module server:
// what goes to the card, what goes to the server, and what lands in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "identity/IdentityErrors.h"
#include "identity/ServerLink.h"
#include "sim/identity/SimDes.h"
#include "tests/identity/IdentityRig.h"

namespace krdx::test {
namespace {

using sim::Bytes;

Bytes Apdu(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// The APDUs a full read sends, with their command modes, in order.
std::vector<std::pair<uint8_t, Bytes>> ExpectedPlainCommands() {
  // Modes are spelled out here because they don't simply follow the length: the first command has
  // five bytes but goes with mode 7, while the five-byte 00 84 and 80 B0 commands go with mode 5.
  std::vector<std::pair<uint8_t, Bytes>> out = {
      {7, Apdu({0x00, 0x36, 0x00, 0x00, 0x08})},
      {5, Apdu({0x00, 0x84, 0x00, 0x00, 0x08})},
      {7, Apdu({0x00, 0xA4, 0x00, 0x00, 0x02, 0x60, 0x02})},
      {5, Apdu({0x80, 0xB0, 0x00, 0x00, 0x20})},
  };
  return out;
}

// One file of the read: it is selected by number, read in chunks of these sizes, and each chunk
// goes to the server as one message of the given type. The chunk sizes add up to the file's
// length, e.g. 80 + 80 + 54 = 214 bytes for 0x6011.
struct FilePlan {
  uint16_t file;
  std::vector<int> chunks;
  uint8_t type;
};
// The order is part of the expectation: the card log and the message types are both compared in
// this sequence. The plans hold 3 + 4 + 13 + 13 = 33 chunks, which the totals below build on, so a
// changed chunk list changes those totals too.
const FilePlan kPlans[4] = {
    {0x6011, {80, 80, 54}, MSG_SECOND_FILE},
    {0x6012, {80, 80, 80, 16}, MSG_THIRD_FILE},
    {0x6013, {80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 64}, MSG_FOURTH_FILE},
    {0x6021, {80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 64}, MSG_FIFTH_FILE},
};

// The parameter is the route to the reader, so the same expectations must hold by the transfer
// function and over TCP.
class FullReadTest : public ::testing::TestWithParam<Route> {};

TEST_P(FullReadTest, ReadsTextAndPhotoThroughTheServer) {
  IdentityRig rig({}, {}, GetParam());
  const sim::IdentityData& identity = rig.card().settings().identity;

  ASSERT_EQ(rig.Read(), 1);
  EXPECT_EQ(rig.Code(), TIEC_NO_ERROR);
  EXPECT_TRUE(std::equal(identity.text.begin(), identity.text.end(), rig.result().cardText));
  EXPECT_TRUE(std::equal(identity.photo.begin(), identity.photo.end(), rig.result().cardPhoto));
  EXPECT_TRUE(AllZero(rig.result().reserved1, sizeof rig.result().reserved1));
  EXPECT_TRUE(AllZero(rig.result().reserved2, sizeof rig.result().reserved2));

  // The card: 4 commands of the preparation, 3 of the authentications, 37 for the files.
  const auto log = rig.card().Log();
  // The 37 file commands are four selects and 33 chunk reads. The count is asserted, not just
  // expected, because the lines below index the log without checking its size.
  ASSERT_EQ(log.size(), 44u);
  // The callback runs once for each card command, with four zero arguments.
  EXPECT_EQ(CallbackProbe::calls.load(), 44);
  EXPECT_FALSE(CallbackProbe::nonZeroArguments);
  const auto plain = ExpectedPlainCommands();
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(log[i].mode, plain[i].first) << i;
    EXPECT_EQ(log[i].apdu, plain[i].second) << i;
  }
  // The server's two commands go to the card with their length as command mode.
  EXPECT_EQ(log[4].apdu[1], 0x88);
  EXPECT_EQ(log[4].mode, log[4].apdu.size());
  // The second challenge is asked for between the server's two commands, so the card log must show
  // it at exactly this place.
  EXPECT_EQ(log[5].apdu, Apdu({0x00, 0x84, 0x00, 0x00, 0x08}));
  EXPECT_EQ(log[6].apdu[1], 0x82);
  EXPECT_EQ(log[6].mode, log[6].apdu.size());
  // The file commands start after the four of the preparation and the three of the authentication.
  size_t at = 7;
  for (const FilePlan& plan : kPlans) {
    EXPECT_EQ(log[at].mode, 7);
    // The file number goes out high byte first, so 0x6011 ends the command as 60 11.
    EXPECT_EQ(log[at].apdu, Apdu({0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<uint8_t>(plan.file >> 8),
                                  static_cast<uint8_t>(plan.file & 0xFF)}));
    ++at;
    // The offset starts again at 0 for each file and travels high byte first. The fifth chunk of
    // 0x6013 starts at 4 * 80 = 320, which is 0x0140, so its command is 80 B0 01 40 50.
    int offset = 0;
    for (int n : plan.chunks) {
      EXPECT_EQ(log[at].mode, 5);
      EXPECT_EQ(log[at].apdu, Apdu({0x80, 0xB0, static_cast<uint8_t>(offset >> 8),
                                    static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(n)}))
          << std::hex << plan.file << " at " << std::dec << offset;
      offset += n;
      ++at;
    }
  }

  // The server: 37 messages, the chunks with their status words.
  std::vector<uint8_t> expectedTypes = {MSG_QUERY_PSAM_STATUS, MSG_FIRST_FILE,
                                        MSG_INTERNAL_AUTHENTICATE, MSG_RANDOM};
  // Each file adds its type once per chunk, so the four opening messages and the 33 chunks make
  // 37. Selecting a file sends nothing to the server.
  for (const FilePlan& plan : kPlans) expectedTypes.insert(expectedTypes.end(), plan.chunks.size(), plan.type);
  EXPECT_EQ(rig.MessageTypes(), expectedTypes);
  EXPECT_EQ(rig.server().Received().size(), 37u);
  for (const FilePlan& plan : kPlans) {
    const auto chunks = rig.MessagesOfType(plan.type);
    // Asserted because the loop below uses the message index to look up the chunk size in the
    // plan.
    ASSERT_EQ(chunks.size(), plan.chunks.size());
    const Bytes content = rig.card().FileContent(plan.file);
    int offset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const int n = plan.chunks[i];
      // The server must get the file's own bytes for this chunk followed by 90 00, so a chunk of
      // 54 arrives as 56 bytes of data.
      Bytes expected(content.begin() + offset, content.begin() + offset + n);
      expected.push_back(0x90);
      expected.push_back(0x00);
      EXPECT_EQ(chunks[i].data, expected) << std::hex << plan.file << " chunk " << std::dec << i;
      offset += n;
    }
  }
  // Every message carries the card number; the first file goes out with its status word.
  for (const sim::SamMessage& m : rig.server().Received()) {
    EXPECT_EQ(m.cardNumber, rig.card().settings().cardNumber);
  }
  Bytes firstFile = rig.card().FileContent(0x6002);
  firstFile.push_back(0x90);
  firstFile.push_back(0x00);
  EXPECT_EQ(rig.MessagesOfType(MSG_FIRST_FILE)[0].data, firstFile);
  // The card's answer to the server's first command is passed on unchanged as the data of this
  // message.
  EXPECT_EQ(rig.MessagesOfType(MSG_INTERNAL_AUTHENTICATE)[0].data, log[4].answer);
  // The second challenge is not sent as data; it travels in the key field, which the key test
  // below checks.
  EXPECT_TRUE(rig.MessagesOfType(MSG_RANDOM)[0].data.empty());
  EXPECT_TRUE(rig.card().Unlocked());
}

INSTANTIATE_TEST_SUITE_P(Routes, FullReadTest, ::testing::Values(Route::kTransfer, Route::kTcp),
                         [](const auto& info) {
                           return info.param == Route::kTransfer ? "TransferFunction" : "Tcp";
                         });

// Accepts lower-case digits only: a key with 'A' to 'F' would fail.
bool IsKeyText(const sim::Block8& key) {
  return std::all_of(key.begin(), key.end(), [](uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

TEST(IdentityKeys, KeyFieldCarriesTheCardsChallengesAndFreshKeysOtherwise) {
  // The module starts locked so that the two unlocking messages appear as well and their key field
  // can be checked. They raise the total from 37 to 39.
  IdentityRig rig(sim::IdCardSettings{}, sim::SamServerSettings{.locked = true});
  ASSERT_EQ(rig.Read(), 1);
  const auto challenges = rig.card().Challenges();
  // One challenge comes from each of the two 00 84 commands. The messages up to the first file
  // carry the first, and MSG_RANDOM carries the second.
  ASSERT_EQ(challenges.size(), 2u);
  const auto messages = rig.server().Received();
  ASSERT_EQ(messages.size(), 39u);
  std::vector<sim::Block8> chunkKeys;
  for (const sim::SamMessage& m : messages) {
    switch (m.type) {
      case MSG_QUERY_PSAM_STATUS:
      case MSG_GET_PSAM_MFKEY:
      case MSG_PROCESS_PSAM_VERIFY_LOCK_DATA:
      case MSG_FIRST_FILE:
        EXPECT_EQ(m.key, challenges[0]) << int(m.type);
        break;
      case MSG_RANDOM:
        EXPECT_EQ(m.key, challenges[1]);
        break;
      default:  // 2 and every chunk: a fresh key of hexadecimal text
        EXPECT_TRUE(IsKeyText(m.key)) << int(m.type);
        chunkKeys.push_back(m.key);
    }
  }
  // 33 file chunks and the one MSG_INTERNAL_AUTHENTICATE message use fresh keys.
  ASSERT_EQ(chunkKeys.size(), 34u);
  std::sort(chunkKeys.begin(), chunkKeys.end());
  // std::unique only drops equal neighbours, which is why the keys are sorted first. It returns
  // the old end only if no key occurred twice.
  EXPECT_EQ(std::unique(chunkKeys.begin(), chunkKeys.end()), chunkKeys.end());
}

TEST(IdentityMessages, QueryMessageIsMaskedWithTheKeyItCarries) {
  IdentityRig rig;
  ASSERT_EQ(rig.Read(), 1);
  const sim::SamMessage query = rig.MessagesOfType(MSG_QUERY_PSAM_STATUS)[0];
  const Bytes& number = rig.card().settings().cardNumber;
  // length 24, key in clear, then type 70, three zero bytes and the card number, masked.
  Bytes expected = {24, 0, 0, 0};
  expected.insert(expected.end(), query.key.begin(), query.key.end());
  Bytes body = {MSG_QUERY_PSAM_STATUS, 0, 0, 0};
  body.insert(body.end(), number.begin(), number.end());
  for (size_t i = 0; i < body.size(); ++i) {
    // The position i counts from the type byte, not from the start of the message. The second byte
    // of the card number is body[5], so it is masked with key[5] and 5.
    expected.push_back(static_cast<uint8_t>(body[i] ^ query.key[i % 8] ^ i));
  }
  EXPECT_EQ(query.raw, expected);
}

TEST(IdentityUnlock, LockedModuleIsUnlockedWithTheTripleDesCryptogram) {
  IdentityRig rig(sim::IdCardSettings{}, sim::SamServerSettings{.locked = true});
  ASSERT_EQ(rig.Read(), 1);
  EXPECT_EQ(rig.Code(), TIEC_NO_ERROR);
  EXPECT_FALSE(rig.server().Locked());
  const auto types = rig.MessageTypes();
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(types.begin(), types.begin() + 4),
            (std::vector<uint8_t>{MSG_QUERY_PSAM_STATUS, MSG_GET_PSAM_MFKEY,
                                  MSG_PROCESS_PSAM_VERIFY_LOCK_DATA, MSG_FIRST_FILE}));
  EXPECT_EQ(types.size(), 39u);
  // Unlocking takes place between library and server alone, so the card still sees its 44
  // commands.
  EXPECT_EQ(CallbackProbe::calls.load(), 44);

  // The reply to 68 is block + key; 69 carries 00 82 00 FF 08 + 3DES(key, block).
  const auto replies = rig.server().Replies();
  ASSERT_GE(replies.size(), 2u);
  const Bytes& keyReply = replies[1].payload;
  // Eight bytes of block and a 16-byte key. The size must hold before the copy below, which would
  // otherwise overrun the key.
  ASSERT_EQ(keyReply.size(), 24u);
  sim::Key16 key{};
  std::copy(keyReply.begin() + 8, keyReply.end(), key.begin());
  EXPECT_EQ(key, sim::kDefaultModuleKey);
  const sim::Block8 cryptogram = sim::TripleDesEncrypt(key, sim::ToBlock(keyReply.data()));
  Bytes expected = {0x00, 0x82, 0x00, 0xFF, 0x08};
  expected.insert(expected.end(), cryptogram.begin(), cryptogram.end());
  // The complete command is 13 bytes: five of header, whose last byte 08 gives the data length,
  // and the eight of the cryptogram.
  EXPECT_EQ(rig.MessagesOfType(MSG_PROCESS_PSAM_VERIFY_LOCK_DATA)[0].data, expected);

  // Once unlocked, the next read goes straight to the first file.
  rig.server().ClearLog();
  ASSERT_EQ(rig.Read(), 1);
  EXPECT_EQ(rig.server().Received().size(), 37u);
}

TEST(IdentityUnlock, ModuleKeyIsASettingOfTheServer) {
  sim::SamServerSettings server;
  server.locked = true;
  // The key is changed on the server only and the library is not told, so the unlock has to work
  // with what the server sends.
  server.moduleKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  IdentityRig rig(sim::IdCardSettings{}, server);
  ASSERT_EQ(rig.Read(), 1);
  EXPECT_FALSE(rig.server().Locked());
}

TEST(IdentityCallback, ReadWithoutCallbackStillSucceeds) {
  IdentityRig rig;
  // The rig's constructor has already installed the probe and set its counter to zero, so a count
  // of 0 after the read shows that the null pointer took the callback away.
  KRDXSetIdCallBack(rig.handle(), nullptr);
  ASSERT_EQ(rig.Read(), 1);
  EXPECT_EQ(CallbackProbe::calls.load(), 0);
}

}  // namespace
}  // namespace krdx::test
