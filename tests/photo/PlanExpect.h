// Test support: two inverse plans compared list by list.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "photo/InversePlan.h"

namespace krdx {
namespace wlt {

// Compares two inverse plans field by field and adds `what` to each message so the caller's case
// can be found. The level counts are asserted first because the loop indexes both lists with one
// counter. That assertion returns from this helper only, so the caller goes on after it. Level 0
// is not compared.
inline void ExpectSamePlan(const InversePlan& a, const InversePlan& b, const std::string& what) {
  ASSERT_EQ(a.levels.size(), b.levels.size()) << what;
  for (std::size_t l = 1; l < a.levels.size(); ++l) {
    EXPECT_EQ(a.levels[l].rows, b.levels[l].rows) << what << " level " << l;
    EXPECT_EQ(a.levels[l].cols, b.levels[l].cols) << what << " level " << l;
    EXPECT_EQ(a.levels[l].columnSpans, b.levels[l].columnSpans) << what << " level " << l;
    EXPECT_EQ(a.levels[l].rowSpans, b.levels[l].rowSpans) << what << " level " << l;
    EXPECT_EQ(a.levels[l].columnLines, b.levels[l].columnLines) << what << " level " << l;
    EXPECT_EQ(a.levels[l].rowLines, b.levels[l].rowLines) << what << " level " << l;
  }
  // Flattens the structs to plain integers that vectors can compare and gtest can print: spans {2,
  // 5} and {7, 9} become 2, 5, 7, 9, so order counts too.
  auto spans = [](const InversePlan& p) {
    std::vector<int> out;
    for (const InversePlan::Span& s : p.spans) out.insert(out.end(), {s.first, s.end});
    return out;
  };
  auto exceptions = [](const InversePlan& p) {
    std::vector<int> out;
    for (const InversePlan::Exception& e : p.exceptions) out.insert(out.end(), {e.lane, e.code});
    return out;
  };
  EXPECT_EQ(a.spanStarts, b.spanStarts) << what;
  EXPECT_EQ(spans(a), spans(b)) << what;
  EXPECT_EQ(a.lineStarts, b.lineStarts) << what;
  EXPECT_EQ(exceptions(a), exceptions(b)) << what;
  EXPECT_EQ(a.outsideStarts, b.outsideStarts) << what;
  EXPECT_EQ(a.outside, b.outside) << what;
}

}  // namespace wlt
}  // namespace krdx
