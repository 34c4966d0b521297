// Host names and dotted addresses as the front ends take them before the library sees them.
#include <gtest/gtest.h>

#include <string>

#include "host/HostName.h"

namespace {

using krdx::host::IsPlainDottedQuad;
using krdx::host::ResolveIPv4;

TEST(HostName, PlainDottedQuadIsFourNumbersAndNothingElse) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {"127.0.0.1", true},       {"0.0.0.0", true},          {"255.255.255.255", true},
      {"127.0.0.1 junk", false}, {"1.2.3.4x", false},        {" 1.2.3.4", false},
      {"127.0.0.300", false},    {"1.2.3", false},           {"1.2.3.4.5", false},
      {"1..2.3", false},         {"0001.2.3.4", false},      {"", false},
      {"localhost", false},      {"1.2.3.4:80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.plain, IsPlainDottedQuad(c.text)) << c.text;
}

TEST(HostName, NamesResolveToADottedAddressAndOtherTextDoesNot) {
  std::string address, error;
  ASSERT_TRUE(ResolveIPv4("localhost", address, &error)) << error;
  EXPECT_EQ(0u, address.rfind("127.", 0)) << address;  // loopback, whichever of 127/8
  EXPECT_TRUE(IsPlainDottedQuad(address)) << address;
  ASSERT_TRUE(ResolveIPv4("192.0.2.7", address));
  EXPECT_EQ("192.0.2.7", address);
  for (const char* text : {"127.0.0.1 junk", "127.0.0.300", "no-such-host.invalid", "",
                           "a b", "host;rm"}) {
    address = "unchanged";
    error.clear();
    EXPECT_FALSE(ResolveIPv4(text, address, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ("unchanged", address) << text;
  }
}

}  // namespace
