/*
 * Builds nodes by hand, without a parser, and compares the complete output of ToJson with literal
 * text. Field order, empty boxes, nulls and left-out fields are therefore all pinned. The options
 * passed to ToJson decide whether ranges and raw strings appear.
 */
#include "vela/velaast/json.h"

#include <gtest/gtest.h>

#include "vela/velaast/rational.h"

namespace vela::velaast {
namespace {

TEST(Json, KeyAlwaysWritesPrimaryAndValueBoxes) {
  auto key = MakeNode<Key>();
  key->key = MakeNode<KeyPath>();
  auto s = MakeNode<UnquotedString>();
  s->value.push_back({.string = "a", .string_raw = "a"});
  key->key->path.push_back(StringBox(s));
  key->range = Range{"f.vela", {0, 0, 0}, {0, 1, 1}};
  s->range = key->range;
  key->key->range = key->range;
  EXPECT_EQ(ToJson(key),
            R"({"range":"f.vela,0:0:0-0:1:1","key":{"range":"f.vela,0:0:0-0:1:1","path":)"
            R"([{"unquoted_string":{"range":"f.vela,0:0:0-0:1:1","value":[{"string":"a",)"
            R"("raw_string":"a"}]}}]},"primary":{},"value":{}})");
  EXPECT_EQ(ToJson(key, {.ranges = false, .raw_strings = false}),
            R"({"key":{"path":[{"unquoted_string":{"value":[{"string":"a"}]}}]},)"
            R"("primary":{},"value":{}})");
}

TEST(Json, NumbersAndIndexesWriteTheirValues) {
  auto number = MakeNode<Number>();
  number->raw = "0.30";
  // The value is exact: 0.30 is 30/100, reduced to 3/10, while raw keeps the trailing zero.
  number->value = std::make_shared<const Rational>(*Rational::Parse("0.30"));
  EXPECT_EQ(ToJson(number, {.ranges = false}), R"({"raw":"0.30","value":"3/10"})");
  auto glob = MakeNode<EdgeIndex>();
  glob->glob = true;
  EXPECT_EQ(ToJson(glob, {.ranges = false}), R"({"int":null,"glob":true})");
  EXPECT_EQ(ToJson(nullptr), "null");
}

TEST(Json, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  auto s = MakeNode<UnquotedString>();
  // 0xFF can't occur in UTF-8 and 0xBD is a continuation byte with no lead, so each becomes its
  // own U+FFFD, written EF BF BD.
  s->value.push_back({.string = "a\xff\xbd"});
  EXPECT_EQ(ToJson(s, {.ranges = false}),
            "{\"value\":[{\"string\":\"a\xef\xbf\xbd\xef\xbf\xbd\"}]}");
}

}  // namespace
}  // namespace vela::velaast
