/*
 * Decodes JSON lines with DecodeOrderedJSON, flattens them with FlattenOrdered and compares the
 * resulting keys and values with expected text. ShowPairs joins the pairs, so one string
 * comparison covers names, values, order and repeats. The refusal of oversized results and the
 * number format of NumberText are checked separately.
 */
#include "fblog/flatten.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fblog {
namespace flatten_test {

// No separator or escape is added: the brackets alone mark the pairs, so an empty result is an
// empty string.
std::string ShowPairs(const FlatPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) out += "(" + key + "=" + value + ")";
  return out;
}

// A null member gives no pair, but a null element gives "<nil>", so later elements keep their
// index. Arrays inside an object start from 0 again: "c" in the second element of "a" gives "a[1]
// > c[0]".
TEST(Flatten, NamesNestedMembersAndElements) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{}", ""},
           {R"({"a":"x","b":2,"c":true,"d":false,"e":null})", "(a=x)(b=2)(c=true)(d=false)"},
           {R"({"mach_ev":{"a":1}})", "(mach_ev > a=1)"},
           {R"({"o":{"p":{"q":"deep"}}})", "(o > p > q=deep)"},
           {R"({"l":["x",null,3]})", "(l[0]=x)(l[1]=<nil>)(l[2]=3)"},
           {R"({"a":[[5,6]]})", "(a[0][1]=5)(a[0][2]=6)"},  // inner arrays count from 1
           {R"({"a":[[[7]]]})", "(a[0][1][1]=7)"},
           {R"({"a":[{"b":1},{"c":[2]}]})", "(a[0] > b=1)(a[1] > c[0]=2)"},
           {R"({"a":[],"b":{},"c":[[]]})", ""},
           {R"({"x":1,"y":2,"x":3})", "(x=3)(y=2)(x=3)"},  // a repeat: last value, each time
           {R"({"t":"two\nlines"})", "(t=two\nlines)"},
       }) {
    SCOPED_TRACE(c.in);
    base::Result<OrderedMap> object = DecodeOrderedJSON(c.in);
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(ShowPairs(MUST(FlattenOrdered(*object))), c.want);
  }
}

TEST(Flatten, PrefixStartsEveryKey) {
  base::Result<OrderedMap> object = DecodeOrderedJSON(R"({"a":1,"b":[2]})");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(ShowPairs(MUST(FlattenOrdered(*object, "top > "))), "(top > a=1)(top > b[0]=2)");
}

TEST(Flatten, ALineWhoseKeysRepeatPastTheLimitIsRefused) {
  // Each member's key repeats the long names above it: a line of about
  // 70 KB whose keys would fill 80 MB, in an object and in an array, and
  // the same members under a short name, which flatten to about their size.
  const std::string long_name(8 << 10, 'n');
  // Six bytes a member make about 60 KB. Under the 8192-byte name each key has 8196 bytes, 82 MB
  // in all; under "s" the key "s > a" has five.
  std::string members;
  for (int i = 0; i < 10000; ++i) members += std::string(i > 0 ? "," : "") + R"("a":1)";
  struct Case {
    std::string name, line;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"object", R"({")" + long_name + R"(":{)" + members + "}}", true},
      {"array", R"({")" + long_name + R"(":[{)" + members + "}]}", true},
      {"short name", R"({"s":{)" + members + "}}", false},
      {"one long value", R"({"v":")" + std::string(kMaxFlatBytes / 2, 'v') + R"("})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<OrderedMap> object = DecodeOrderedJSON(c.line);
    ASSERT_TRUE(object.ok());
    base::Result<FlatPairs> pairs = FlattenOrdered(*object);
    if (c.refused) {
      ASSERT_FALSE(pairs.ok());
      EXPECT_TRUE(base::Is(pairs.error(), ErrFlatTooLarge)) << pairs.error().Message();
    } else {
      ASSERT_TRUE(pairs.ok()) << pairs.error().Message();
    }
  }
}

// The exponent form starts at 1e6, so 999999 stays plain; among small numbers 0.0001 stays plain
// and 1.5e-5 does not. The exponent has at least two digits.
TEST(Flatten, NumbersUseTheShortestTextWithTheExponentRule) {
  struct Case {
    double in;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1e6, "1e+06"},
           {1.7e9, "1.7e+09"},
           {1700000000, "1.7e+09"},
           {1.5e-5, "1.5e-05"},
           {123456, "123456"},
           {999999, "999999"},
           {0.0001, "0.0001"},
           {42, "42"},
           {-3.5, "-3.5"},
           {0.1, "0.1"},
           {1e21, "1e+21"},
           {1e100, "1e+100"},
           {0, "0"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(NumberText(c.in), c.want);
  }
}

}  // namespace flatten_test
}  // namespace fblog
