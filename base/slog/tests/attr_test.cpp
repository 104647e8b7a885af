/*
 * Checks which type an attribute's value is stored as and how an attribute prints. The first test
 * builds attributes from many C++ types and looks at the stored type; the second compares String()
 * with the expected text, one case for each kind of value.
 */
#include "base/slog/attr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/errors/error.h"
#include "base/slog/level.h"
#include "base/slog/tests/test_sink.h"

namespace base::slog {
namespace {

using namespace std::chrono_literals;

TEST(SlogAttr, ValuesAreKeptInCanonicalTypes) {
  const char* null_text = nullptr;
  short small = -3;
  unsigned char byte = 200;
  float single = 0.5f;
  EXPECT_TRUE(Attr("k", "literal").value.Is<std::string>());
  EXPECT_TRUE(Attr("k", std::string_view("view")).value.Is<std::string>());
  // A null char pointer becomes a nil value instead of being read as a string.
  EXPECT_TRUE(Attr("k", null_text).value.IsNil());
  EXPECT_EQ(*Attr("k", small).value.Get<int64_t>(), -3);
  EXPECT_EQ(*Attr("k", byte).value.Get<uint64_t>(), 200u);
  EXPECT_EQ(*Attr("k", single).value.Get<double>(), 0.5);
  EXPECT_TRUE(Attr("k", true).value.Is<bool>());
  EXPECT_EQ(*Attr("k", 2s).value.Get<std::chrono::nanoseconds>(), 2s);
  // 1.5ms counts in floating point, yet it is stored as whole nanoseconds: 1,500,000 of them,
  // equal to 1500us.
  EXPECT_EQ(*Attr("k", 1.5ms).value.Get<std::chrono::nanoseconds>(), 1500us);
  auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::time_point(std::chrono::hours(24)));
  EXPECT_TRUE(Attr("k", seconds).value.Is<std::chrono::system_clock::time_point>());
  EXPECT_TRUE(Attr("k", base::Any(5)).value.Is<int>());  // an Any is taken as it is
  EXPECT_EQ(Int("k", 5), Attr("k", int64_t{5}));
  // The same number is unequal when one side holds int64_t and the other uint64_t.
  EXPECT_NE(Int("k", 5), Uint64("k", 5));
}

TEST(SlogAttr, TextFormOfEachKind) {
  // Fixes the local zone to UTC, since the Time case prints a local time and expects the Z suffix.
  testing::ScopedTimeZone zone("UTC0");
  struct Case {
    Attr attr;
    std::string_view want;
  };
  // The 250 ms must come out as .25, with the trailing zero dropped.
  std::chrono::system_clock::time_point noon =
      std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 12h + 250ms;
  for (const Case& c : std::initializer_list<Case>{
           {String("s", "two words"), "s=two words"},
           {Int("i", -7), "i=-7"},
           {Uint64("u", 18446744073709551615u), "u=18446744073709551615"},
           {Float64("f", 1e6), "f=1e+06"},
           {Bool("b", false), "b=false"},
           {Duration("d", 1500ms), "d=1.5s"},
           {Time("t", noon), "t=2026-12-15T12:00:00.25Z"},
           {Attr("e", base::Error::New("disk full")), "e=disk full"},
           {Attr("l", Level(2)), "l=INFO+2"},
           {Attr("n", base::Any()), "n=<nil>"},
           {Attr("v", std::vector<int>{1, 2}), "v=[1 2]"},
           {Group("g", {Int("a", 1), String("b", "x")}), "g=[a=1 b=x]"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.attr.String(), c.want);
  }
}

}  // namespace
}  // namespace base::slog
