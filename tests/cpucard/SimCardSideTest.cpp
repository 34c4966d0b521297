// The simulated CPU card on its own, block by block: what it answers, and what it must
// ignore, from the card's side of ISO/IEC 14443-4.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/cards/CpuCard.h"

namespace krdx::test {
namespace {

using sim::Bytes;
using sim::CpuCard;

// Passes blocks straight to the simulated card, with no host code between, and compares each reply
// or silence with what a table expects. CardSideTest builds a card from one row's options,
// switches the field on, selects the card if the row asks for it, and plays the steps in order.
// The card remembers selection, RATS, block number and unfinished chains, so a step's expected
// answer depends on the steps before it. Separate tests cover the card's log of received blocks
// and APDUs and the building of an ATS.
struct Step {
  Bytes in;
  std::optional<Bytes> out;  // nullopt: the card stays silent
};

struct CardCase {
  std::string name;
  CpuCard::Options options;
  // Whether to run request, anticollision and select before the steps. A card with requireSelect
  // stays silent even to RATS without them.
  bool select;
  std::vector<Step> steps;
};

// maxSendBlock counts the whole block with its PCB: at 4, a chained block carries three bytes of
// payload. wtx is the number of waiting time requests the card makes before it answers, each with
// the multiplier wtxm.
CpuCard::Options Options(Bytes ats, size_t maxSendBlock = 64, int wtx = 0, uint8_t wtxm = 1,
                         bool requireSelect = true) {
  CpuCard::Options options;
  options.ats = std::move(ats);
  options.maxSendBlock = maxSendBlock;
  options.wtxRequests = wtx;
  options.wtxm = wtxm;
  options.requireSelect = requireSelect;
  return options;
}

const Bytes kCidAts = {0x05, 0x78, 0x80, 0x70, 0x02};
const Bytes kPlainAts = {0x03, 0x42, 0x80};
// TA alone, and TA with TB: TA 0x77 has bit 0x02 set, which is no CID bit there.
const Bytes kTaAts = {0x03, 0x10, 0x77};
const Bytes kTaTbAts = {0x04, 0x30, 0x77, 0x02};

class CardSideTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardSideTest, AnswersBlockByBlock) {
  const CardCase& c = GetParam();
  Bytes record;
  // 18 bytes and the status make 20, enough to need a second block when the host accepts only 14
  // bytes at a time.
  for (uint8_t i = 1; i <= 18; ++i) record.push_back(i);
  record.insert(record.end(), {0x90, 0x00});
  // Entries are matched on the leading bytes of the command, so 00 A4 04 00 finds the 00 A4 row
  // too. A command with no row is answered 6D 00.
  CpuCard card(c.options, sim::TableHandler({{{0x00, 0xA4}, {0x90, 0x00}},
                                             {{0x00, 0xB0}, {1, 2, 3, 4, 5, 6, 0x90, 0x00}},
                                             {{0x00, 0xB2}, record}}));
  card.OnFieldOn();
  if (c.select) {
    Bytes atqa, uid, sak;
    // 0x26 is REQA. The three calls follow the order of a real activation, and the UID from
    // anticollision is what the select has to name.
    ASSERT_TRUE(card.RequestA(0x26, atqa));
    ASSERT_TRUE(card.AnticollA(uid));
    const uint8_t uid4[4] = {uid[0], uid[1], uid[2], uid[3]};
    ASSERT_TRUE(card.SelectA(uid4, sak));
  }
  for (size_t i = 0; i < c.steps.size(); ++i) {
    Bytes out;
    const bool answered = card.TransferBlock(c.steps[i].in, out);
    EXPECT_EQ(answered, c.steps[i].out.has_value()) << "step " << i;
    // The check above is not fatal, so an unexpected answer gets this far; without the second
    // condition an empty optional would be dereferenced.
    if (answered && c.steps[i].out) {
      EXPECT_EQ(out, *c.steps[i].out) << "step " << i;
    }
  }
}

const Bytes kSelectBlock = {0x02, 0x00, 0xA4, 0x04, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Blocks, CardSideTest,
    ::testing::Values(
        CardCase{"NoBlocksBeforeRats", Options(kPlainAts), true, {{kSelectBlock, std::nullopt}}},
        CardCase{"NoRatsBeforeSelect", Options(kPlainAts), false, {{{0xE0, 0x80}, std::nullopt}}},
        CardCase{"RatsWithoutSelectWhenAllowed",
                 Options(kPlainAts, 64, 0, 1, false),
                 false,
                 {{{0xE0, 0x80}, kPlainAts}, {kSelectBlock, Bytes{0x02, 0x90, 0x00}}}},
        CardCase{"BlockNumbersFromTheCardsSide",
                 Options(kPlainAts),
                 true,
                 {{{0xE0, 0x80}, kPlainAts},
                  {kSelectBlock, Bytes{0x02, 0x90, 0x00}},
                  {{0x03, 0x00, 0xA4}, Bytes{0x03, 0x90, 0x00}}}},
        CardCase{"CidEchoedWhenSent",
                 Options(kCidAts),
                 true,
                 {{{0xE0, 0x80}, kCidAts},
                  {{0x0A, 0x00, 0x00, 0xA4}, Bytes{0x0A, 0x00, 0x90, 0x00}},
                  // Without CID a CID-0 card still answers, without CID.
                  {{0x03, 0x00, 0xA4}, Bytes{0x03, 0x90, 0x00}}}},
        CardCase{"OtherCidIgnored",
                 Options(kCidAts),
                 true,
                 {{{0xE0, 0x80}, kCidAts}, {{0x0A, 0x01, 0x00, 0xA4}, std::nullopt}}},
        CardCase{"CidIgnoredWithoutSupport",
                 Options(kPlainAts),
                 true,
                 {{{0xE0, 0x80}, kPlainAts}, {{0x0A, 0x00, 0x00, 0xA4}, std::nullopt}}},
        CardCase{"CidIgnoredWithTaOnly",
                 Options(kTaAts),
                 true,
                 {{{0xE0, 0x80}, kTaAts},
                  {{0x0A, 0x00, 0x00, 0xA4}, std::nullopt},
                  {kSelectBlock, Bytes{0x02, 0x90, 0x00}}}},
        CardCase{"CidIgnoredWithTaAndTb",
                 Options(kTaTbAts),
                 true,
                 {{{0xE0, 0x80}, kTaTbAts},
                  {{0x0A, 0x00, 0x00, 0xA4}, std::nullopt},
                  {kSelectBlock, Bytes{0x02, 0x90, 0x00}}}},
        CardCase{"NadIgnored",
                 Options(kPlainAts),
                 true,
                 {{{0xE0, 0x80}, kPlainAts}, {{0x06, 0x00, 0x00, 0xA4}, std::nullopt}}},
        CardCase{"ChainingWaitsForAck",
                 Options(kPlainAts, 4),
                 true,
                 {{{0xE0, 0x80}, kPlainAts},
                  {{0x02, 0x00, 0xB0}, Bytes{0x12, 1, 2, 3}},
                  // R(ACK) with the card's own block number: send the block again.
                  {{0xA2}, Bytes{0x12, 1, 2, 3}},
                  {{0xA3}, Bytes{0x13, 4, 5, 6}},
                  {{0xA2}, Bytes{0x02, 0x90, 0x00}}}},
        CardCase{"HostFrameSizeLimitsBlocks",
                 Options(kPlainAts, 64),
                 true,
                 // FSDI 0: 16-byte frames, 14 bytes of block without the CRC.
                 {{{0xE0, 0x00}, kPlainAts},
                  {{0x02, 0x00, 0xB2}, Bytes{0x12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
                  {{0xA3}, Bytes{0x03, 14, 15, 16, 17, 18, 0x90, 0x00}}}},
        CardCase{"WaitingTimeThenAnswer",
                 Options(kCidAts, 64, 2, 9),
                 true,
                 {{{0xE0, 0x80}, kCidAts},
                  {{0x0A, 0x00, 0x00, 0xA4}, Bytes{0xFA, 0x00, 0x09}},
                  {{0xFA, 0x00, 0x09}, Bytes{0xFA, 0x00, 0x09}},
                  // A different WTXM is no answer to the request.
                  {{0xFA, 0x00, 0x08}, std::nullopt},
                  {{0xFA, 0x00, 0x09}, Bytes{0x0A, 0x00, 0x90, 0x00}}}},
        CardCase{"ChainedCommandJoined",
                 Options(kPlainAts),
                 true,
                 {{{0xE0, 0x80}, kPlainAts},
                  {{0x12, 0x00}, Bytes{0xA2}},
                  {{0x03, 0xA4, 0x04, 0x00}, Bytes{0x03, 0x90, 0x00}}}},
        CardCase{"DeselectEndsProtocol",
                 Options(kPlainAts),
                 true,
                 {{{0xE0, 0x80}, kPlainAts},
                  {{0xC2}, Bytes{0xC2}},
                  {kSelectBlock, std::nullopt}}}),
    [](const auto& info) { return info.param.name; });

// The RATS is logged as a block but not as an APDU, and the two chained pieces 00 A4 and 04 00
// appear as one command. The empty table turns that command into 6D 00.
TEST(CardSideLog, KeepsBlocksAndWholeApdus) {
  CpuCard card(Options(kPlainAts, 64, 0, 1, false), sim::TableHandler({}));
  Bytes out;
  card.TransferBlock({0xE0, 0x80}, out);
  card.TransferBlock({0x12, 0x00, 0xA4}, out);
  card.TransferBlock({0x03, 0x04, 0x00}, out);
  EXPECT_EQ(out, (Bytes{0x03, 0x6D, 0x00}));
  EXPECT_EQ(card.ReceivedBlocks(),
            (std::vector<Bytes>{{0xE0, 0x80}, {0x12, 0x00, 0xA4}, {0x03, 0x04, 0x00}}));
  EXPECT_EQ(card.ReceivedApdus(), (std::vector<Bytes>{{0x00, 0xA4, 0x04, 0x00}}));
}

struct AtsBuild {
  sim::AtsParameters parameters;
  Bytes ats;
};

// GCC 12 for mingw-w64 takes the unwinding path of this braced table of vectors for a read
// of uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(BuildAts, PresenceBitsAndLength) {
  const AtsBuild cases[] = {
      {{8, 0x80, 0x70, 0x02, {}}, {0x05, 0x78, 0x80, 0x70, 0x02}},
      // T0 bit 0x10 announces TA, 0x20 TB, 0x40 TC (ISO/IEC 14443-4).
      {{2, 0x80, std::nullopt, std::nullopt, {}}, {0x03, 0x12, 0x80}},
      {{7, 0x77, 0x81, std::nullopt, {}}, {0x04, 0x37, 0x77, 0x81}},
      {{2, std::nullopt, std::nullopt, 0x80, {}}, {0x03, 0x42, 0x80}},
      {{5, std::nullopt, std::nullopt, 0x00, {0x4A, 0x43}}, {0x05, 0x45, 0x00, 0x4A, 0x43}},
      {{8, std::nullopt, std::nullopt, std::nullopt, {}}, {0x02, 0x08}},
  };
  for (const AtsBuild& c : cases) EXPECT_EQ(sim::BuildAts(c.parameters), c.ats);
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace krdx::test
