// When reads that end with no byte make a failed line: the rule the Windows port applies to its
// pending read, whose driver timeouts let no read end empty while the line is sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmptyReads.h"

namespace {

TEST(EmptyReads, AFewInARowWithNoByteBetweenAreAFailedLine) {
  constexpr int L = TEmptyReads::Limit;
  static_assert(L > 1, "one empty read is a driver's slip, not a failed line");
  const auto empties = [](int n) { return std::vector<uint32_t>(static_cast<size_t>(n), 0); };
  const auto then = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* What;
    std::vector<uint32_t> Reads;  // bytes each read ended with, in order
    int FailsAt;                  // the read after which the line is failed; -1 never
  } cases[] = {
      {"bytes only", {1, 1, 1, 1, 1, 1, 1, 1}, -1},
      {"one short of the limit", empties(L - 1), -1},
      {"the limit", empties(L), L - 1},
      {"a byte starts the count again", then(then(empties(L - 1), {1}), empties(L - 1)), -1},
      {"the limit after a byte", then(then({1, 1}, empties(L - 1)), then({1}, empties(L))),
       2 + (L - 1) + 1 + L - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TEmptyReads reads;
    int failedAt = -1;
    for (size_t i = 0; i < c.Reads.size() && failedAt < 0; ++i)
      if (reads.Ended(c.Reads[i])) failedAt = static_cast<int>(i);
    EXPECT_EQ(failedAt, c.FailsAt);
  }
}

}  // namespace
