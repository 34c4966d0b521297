// The field's control commands: their answers, and what the reader then finds on its field.
#include <gtest/gtest.h>

#include "sim/FieldControl.h"
#include "tests/sim/HostFrames.h"

namespace krdx::sim {
namespace {

struct ControlCase {
  std::string line;
  std::string answer;
  std::string fieldAfter;  // the "field" command's answer afterwards
};

class FieldControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(FieldControlTest, AnswersAndChangesTheFieldOnlyWhenValid) {
  ReaderSim sim;
  FieldControl control(sim, {"a"});
  control.Place({"a"});
  EXPECT_EQ(control.Run(GetParam().line), GetParam().answer);
  EXPECT_EQ(control.Run("field"), GetParam().fieldAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FieldControlTest,
    ::testing::Values(ControlCase{"field", "ok a", "ok a"},
                      ControlCase{"remove", "ok", "ok none"},
                      ControlCase{"  place   id  b ", "ok", "ok id b"},
                      ControlCase{"place none", "ok", "ok none"},
                      ControlCase{"place", "error place needs at least one card kind", "ok a"},
                      ControlCase{"place b nosuch", "error unknown card kind nosuch", "ok a"},
                      ControlCase{"remove now", "error remove takes no arguments", "ok a"},
                      ControlCase{"field a", "error field takes no arguments", "ok a"},
                      ControlCase{"", "error empty command", "ok a"},
                      ControlCase{"PLACE a", "error unknown command PLACE", "ok a"}));

uint8_t RequestAStatus(ReaderSim& sim, uint8_t sequence) {
  const uint32_t key = 0x01020304;
  return simtest::Decode(sim.HandleFrame(simtest::Command(key, sequence, 1, {0x26})), key).status;
}

TEST(FieldControl, TheReaderSeesEachChangeAtItsNextCommand) {
  ReaderSim sim;
  FieldControl control(sim, {"none"});
  EXPECT_EQ(control.Run("field"), "ok none");
  EXPECT_NE(RequestAStatus(sim, 0), 0);
  EXPECT_EQ(control.Run("place a"), "ok");
  EXPECT_EQ(RequestAStatus(sim, 2), 0);
  EXPECT_EQ(control.Run("remove"), "ok");
  EXPECT_NE(RequestAStatus(sim, 4), 0);
  EXPECT_EQ(control.Run("place b a"), "ok");  // a Type B card does not answer request A,
  EXPECT_EQ(RequestAStatus(sim, 6), 0);       // the Type A card beside it does
}

}  // namespace
}  // namespace krdx::sim
