// The base below the platform seam: numbers from text, sums that never wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/arithmetic.hpp"
#include "base/failure_kind.hpp"
#include "base/number.hpp"

namespace tavrin {
namespace {

TEST(Numbers, ParsedWithoutLocaleAndCorrectlyRounded) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"0.1", 0.1},
      {"-2.5e-3", -2.5e-3},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      // Rounds up only because of the digit far behind the halfway point.
      {"9007199254740993" + std::string(".") + std::string(300, '0') + "1", 9007199254740994.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_double(c.text.c_str()), c.value) << c.text;
  EXPECT_TRUE(std::isinf(parse_double("1e400")));
  EXPECT_TRUE(std::isinf(parse_double("-1e400")));
  EXPECT_EQ(parse_double("1e-400"), 0.0);
  EXPECT_TRUE(std::signbit(parse_double("-1e-400")));
}

TEST(Arithmetic, SumsHoldAtTheirCap) {
  EXPECT_EQ(saturating_add(1, 2), 3u);
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 2), UINT64_MAX);
  EXPECT_EQ(saturating_add(UINT64_MAX, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(saturating_add(7, 5, 10), 10u);
  EXPECT_EQ(saturating_add(12, 0, 10), 10u);  // already past the cap
  EXPECT_EQ(saturating_add(4, 5, 10), 9u);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// The kind travels in front of the text between a command's runner and the answer, whatever the
// text holds, and comes off whole.
TEST(FailureKind, TravelsWithTheTextAndComesOffWhole) {
  const std::string text = "Downloaded Data/a.bin does not match the server's list: its digest is 1 where …";
  const auto tagged = failure::with_kind(failure::kDamagedFile, text);
  EXPECT_NE(tagged, text);
  const auto split = failure::split_kind(tagged);
  EXPECT_EQ(split.text, text);
  EXPECT_EQ(split.kind, "damaged-file");
  // No kind: the text alone, unchanged either way.
  EXPECT_EQ(failure::with_kind("", text), text);
  EXPECT_EQ(failure::split_kind(text).text, text);
  EXPECT_EQ(failure::split_kind(text).kind, "");
  EXPECT_EQ(failure::split_kind("").text, "");
}

}  // namespace
}  // namespace tavrin
