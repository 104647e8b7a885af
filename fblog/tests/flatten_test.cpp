#include "fblog/flatten.h"

#include <gtest/gtest.h>

#include <string>

namespace fblog {
namespace flatten_test {

std::string ShowPairs(const FlatPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) out += "(" + key + "=" + value + ")";
  return out;
}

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
    EXPECT_EQ(ShowPairs(FlattenOrdered(*object)), c.want);
  }
}

TEST(Flatten, PrefixStartsEveryKey) {
  base::Result<OrderedMap> object = DecodeOrderedJSON(R"({"a":1,"b":[2]})");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(ShowPairs(FlattenOrdered(*object, "top > ")), "(top > a=1)(top > b[0]=2)");
}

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
