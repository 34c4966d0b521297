// The table of HID devices a USB transport has seen.
#include <gtest/gtest.h>

#include <string>

#include "tests/hid/FakeHid.h"
#include "transport/HidDeviceTable.h"

namespace krdx::test {
namespace {

TEST(HidDeviceTable, FindMatchesAllThreeExactly) {
  HidDeviceTable table;
  ASSERT_NE(nullptr, table.FindOrAdd(0x051A, 0x511B, "/dev/hidraw1"));
  EXPECT_NE(nullptr, table.Find(0x051A, 0x511B, "/dev/hidraw1"));
  EXPECT_EQ(nullptr, table.Find(0x051A, 0x511B, "/dev/HIDRAW1"));  // case counts here
  EXPECT_EQ(nullptr, table.Find(0x051A, 0x511C, "/dev/hidraw1"));
  EXPECT_EQ(nullptr, table.Find(0x051B, 0x511B, "/dev/hidraw1"));
  // A null path is an ordinary miss, even with ids that are in the table.
  EXPECT_EQ(nullptr, table.Find(0x051A, 0x511B, nullptr));
}

TEST(HidDeviceTable, FindOrAddRecordsEachTripleOnce) {
  HidDeviceTable table;
  HidDeviceEntry* first = table.FindOrAdd(1, 2, "/dev/a");
  ASSERT_NE(nullptr, first);
  // Getting the same pointer back shows that the known entry is returned, not a copy added beside
  // it.
  EXPECT_EQ(first, table.FindOrAdd(1, 2, "/dev/a"));
  EXPECT_NE(first, table.FindOrAdd(1, 2, "/dev/b"));
  EXPECT_EQ(2, table.Count(1, 2));
  EXPECT_FALSE(first->IsOpen());
  EXPECT_EQ(nullptr, table.FindOrAdd(1, 2, nullptr));
}

TEST(HidDeviceTable, PathsOfMoreThan255CharactersAreNotRecorded) {
  HidDeviceTable table;
  const std::string fits(255, 'p');
  const std::string tooLong(256, 'p');
  EXPECT_NE(nullptr, table.FindOrAdd(1, 2, fits.c_str()));
  // One character too many is refused, not cut short, and leaves no entry behind: the count below
  // stays 1.
  EXPECT_EQ(nullptr, table.FindOrAdd(1, 2, tooLong.c_str()));
  EXPECT_EQ(1, table.Count(1, 2));
}

TEST(HidDeviceTable, AFullTableTakesNoMore) {
  HidDeviceTable table;
  for (int i = 0; i < kHidTableSize; ++i) {
    const std::string path = "/dev/hidraw" + std::to_string(i);
    ASSERT_NE(nullptr, table.FindOrAdd(7, 8, path.c_str())) << i;
  }
  EXPECT_EQ(nullptr, table.FindOrAdd(7, 8, "/dev/one-too-many"));
  // Being full stops only new triples. The path used here needs a table of at least six entries.
  EXPECT_NE(nullptr, table.FindOrAdd(7, 8, "/dev/hidraw5"));  // known ones still found
  EXPECT_EQ(kHidTableSize, table.Count(7, 8));
}

TEST(HidDeviceTable, FindFirstAndNextWalkMatchesInTableOrder) {
  HidDeviceTable table;
  table.FindOrAdd(1, 1, "/dev/a");
  table.FindOrAdd(2, 2, "/dev/b");
  table.FindOrAdd(1, 1, "/dev/c");
  // Shares only the vendor id with the walk, so it must be skipped like /dev/b.
  table.FindOrAdd(1, 2, "/dev/d");
  table.FindOrAdd(1, 1, "/dev/e");
  char path[kHidDevicePathSize];
  std::vector<std::string> seen;
  // Each successful call writes the match into path, which the loop body then copies before the
  // next call overwrites it.
  for (bool more = table.FindFirst(1, 1, path); more; more = table.FindNext(1, 1, path)) {
    seen.emplace_back(path);
  }
  EXPECT_EQ((std::vector<std::string>{"/dev/a", "/dev/c", "/dev/e"}), seen);
  EXPECT_FALSE(table.FindNext(1, 1, path));
  ASSERT_TRUE(table.FindFirst(1, 1, path));  // FindFirst starts over
  EXPECT_STREQ("/dev/a", path);
  EXPECT_FALSE(table.FindFirst(9, 9, path));
}

TEST(HidDeviceTable, OpenEntryOpensOnceAndCloseAllClosesEverything) {
  // Declared before the table so that it is destroyed after it, with the fake backend still
  // installed.
  FakeHid hid;
  hid.AddDevice(1, 1, "/dev/a");
  hid.AddDevice(1, 1, "/dev/b");
  HidDeviceTable table;
  ASSERT_TRUE(table.OpenEntry(1, 1, "/dev/a"));
  // The fake would list /dev/a twice if this opened it again.
  ASSERT_TRUE(table.OpenEntry(1, 1, "/dev/a"));  // already open: nothing more happens
  ASSERT_TRUE(table.OpenEntry(1, 1, "/dev/b"));
  EXPECT_EQ((std::vector<std::string>{"/dev/a", "/dev/b"}), hid.OpenPaths());
  // The triple is added before the open is known to work, so the count goes from 2 to 3 although
  // the call fails.
  EXPECT_FALSE(table.OpenEntry(1, 1, "/dev/gone"));  // recorded, but not present
  EXPECT_EQ(3, table.Count(1, 1));
  table.CloseAll();
  EXPECT_TRUE(hid.OpenPaths().empty());
  // CloseAll closes the entries but keeps them in the table; Find would give null here otherwise.
  EXPECT_FALSE(table.Find(1, 1, "/dev/a")->IsOpen());
}

}  // namespace
}  // namespace krdx::test
