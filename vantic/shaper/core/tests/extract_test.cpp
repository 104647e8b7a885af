/*
 * Checks by table the two ways of cutting JSON out of a model's text: ExtractJSON trims the prose
 * around it, and FirstFullJsonElement splits off one leading object.
 */
#include "vantic/shaper/core/extract.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vantic::shaper {
namespace {

TEST(ShaperExtract, ExtractJsonKeepsFromFirstOpenerToLastCloser) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Sure:\n```json\n{\"a\": 1}\n```\nHope it helps.", "{\"a\": 1}"},
           {"See [1]. {\"a\": 1}", "[1]. {\"a\": 1}"},
           {"no json here", "no json here"},
           {"", ""},
           {"x [1,2] y", "[1,2]"},
           {"{\"a\":1} and {\"b\":2}", "{\"a\":1} and {\"b\":2}"},
           {"{\"a\":\"é\"} ok", "{\"a\":\"é\"}"},
       }) {
    SCOPED_TRACE(c.in);
    // Nothing is parsed: a footnote such as "[1]" already counts as the opener, two objects come
    // out as one piece with the words between them, and text without JSON comes back whole.
    EXPECT_EQ(ExtractJSON(c.in), c.want);
  }
}

TEST(ShaperExtract, FirstFullJsonElementCountsBracesOnly) {
  struct Case {
    std::string in, element, rest;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"a":1},{"a":2})", R"({"a":1})", R"({"a":2})"},
           {R"({"a":"x}y"},)", R"({"a":"x})", R"(y"},)"},
           {R"(}{"a":1})", "", R"(}{"a":1})"},
           {R"(  {"a":{"b":1}} ,{)", R"(  {"a":{"b":1}})", R"( ,{)"},
           {R"({"a":1)", "", R"({"a":1)"},
           {"", "", ""},
       }) {
    SCOPED_TRACE(c.in);
    JsonSplit split = FirstFullJsonElement(c.in);
    // A brace inside a string counts too, so "x}y" ends the element early. When no element is
    // found, as after a leading '}', all the input stays in rest.
    EXPECT_EQ(split.element, c.element);
    EXPECT_EQ(split.rest, c.rest);
  }
}

}  // namespace
}  // namespace vantic::shaper
