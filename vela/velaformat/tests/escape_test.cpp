/*
 * Checks the escaping helpers with one independent table per function; no state passes between the
 * tests. The value functions take plain text and add every escape it needs, while the raw ones
 * (folded tokens, text in context, arrows) take text that may hold escapes already and must not
 * escape those twice. MatchesUnquotedFragment goes the other way and asks whether raw text still
 * spells a given value.
 */
#include "vela/velaformat/escape.h"

#include <gtest/gtest.h>

namespace vela::velaformat {
namespace {

TEST(Escape, QuotedValues) {
  // Single quotes are escaped by doubling, not by a backslash, yet a line break still becomes the
  // two characters \n.
  EXPECT_EQ(EscapeSingleQuotedValue("it's"), "it''s");
  EXPECT_EQ(EscapeSingleQuotedValue("a\nb"), "a\\nb");
  // The flag decides about the dollar sign alone here: false escapes it, true leaves it bare, just
  // as `cost $5` stays bare in a key below.
  EXPECT_EQ(EscapeDoubledQuotedValue("\"\\$\n", false), "\\\"\\\\\\$\\n");
  EXPECT_EQ(EscapeDoubledQuotedValue("\"\\$", true), "\\\"\\\\$");
}

TEST(Escape, UnquotedValues) {
  struct Case {
    std::string_view value;
    // Keys need more escapes than values: `a.b` and `a*b` gain a backslash in a key, where a dot
    // would split the path and a star would be a pattern.
    bool in_key;
    // When true, text that would vanish or read as null is quoted instead: empty gives `""` and
    // NULL gives `'null'`. When false both come back unchanged.
    bool single;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a;b", false, true, "a\\;b"},      {"a;b", true, true, "a\\;b"},
           {"a.b", false, true, "a.b"},        {"a.b", true, true, "a\\.b"},
           {"x-y", true, true, "x-y"},         {"x--y", true, true, "x\\--y"},
           {"a->b", true, true, "a-\\>b"},     {"|x", false, true, "\\|x"},
           {"x|y", false, true, "x|y"},        {"#fff", false, true, "\\#fff"},
           {"&a", true, true, "\\&a"},         {"a&b", true, true, "a&b"},
           {"", false, true, "\"\""},          {"", false, false, ""},
           {"NULL", false, true, "'null'"},    {"NULL", false, false, "NULL"},
           {"a\nb", false, true, "a\\nb"},     {"cost $5", false, true, "cost \\$5"},
           {"cost $5", true, true, "cost $5"}, {"a*b", true, true, "a\\*b"},
           {"'q", true, true, "\\'q"},
       }) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(EscapeUnquotedValue(c.value, c.in_key, c.single), c.want);
  }
}

TEST(Escape, FoldedTokens) {
  struct Case {
    std::string_view raw;
    bool in_key;
    // An opening parenthesis in a key matters at the start only, so `(x` is escaped with true and
    // kept with false.
    bool first;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"(x", true, true, "\\(x"},
           {"(x", true, false, "(x"},
           {"a<b", true, true, "a\\<b"},
           {"a->b", true, true, "a\\->b"},
           {"a-b", true, true, "a-b"},
           {"a\\<b", true, true, "a\\<b"},
           {"!&x", true, true, "\\!&x"},
           {"...x", false, true, "\\...x"},
           {"[x", false, true, "\\[x"},
           {"(x", false, true, "(x"},
           {"a<b", false, true, "a<b"},
           {"", true, true, ""},
       }) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(EscapeFoldedToken(c.raw, c.in_key, c.first), c.want);
  }
}

TEST(Escape, RawInContext) {
  struct Case {
    std::string_view raw;
    ValueContext context;
    // A `#` can open a comment: `#fff` stays bare at the start of a plain value but is escaped
    // later in the value or in an array.
    bool value_start;
    // Matters for a closing dollar sign: `x$` becomes `x\$` only in kPrimary and only when this is
    // the last piece.
    bool last;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a]b", ValueContext::kArrayElement, true, true, "a\\]b"},
           {"a\\]b", ValueContext::kArrayElement, true, true, "a\\]b"},
           {"#", ValueContext::kPlain, true, true, "\\#"},
           {"#fff", ValueContext::kPlain, true, true, "#fff"},
           {"#fff", ValueContext::kArrayElement, true, true, "\\#fff"},
           {"#fff", ValueContext::kPlain, false, true, "\\#fff"},
           {"x$", ValueContext::kPrimary, true, true, "x\\$"},
           {"x\\$", ValueContext::kPrimary, true, true, "x\\$"},
           {"x$", ValueContext::kPrimary, true, false, "x$"},
           {"x$", ValueContext::kPlain, true, true, "x$"},
       }) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(EscapeRawInContext(c.raw, c.context, c.value_start, c.last), c.want);
  }
}

TEST(Escape, ArrowsInKey) {
  struct Case {
    std::string_view raw, want;
  };
  // An arrow needs a dash next to `<`, `>` or another dash, so a lone `<` or `-` stays. `<->` gets
  // two backslashes, since escaping `<` alone would leave `->` behind.
  for (const Case& c : std::initializer_list<Case>{
           {"<- a", "\\<- a"},
           {"x<- a", "x\\<- a"},
           {"x -> a", "x \\-> a"},
           {"x -- a", "x \\-- a"},
           {"<-> a", "\\<\\-> a"},
           {"x \\<- a", "x \\<- a"},  // escaped already
           {"a-b", "a-b"},
           {"a<b", "a<b"},
           {"a-", "a-"},
           {"<", "<"},
       }) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(EscapeArrowsInKey(c.raw), c.want);
  }
}

TEST(Escape, LeftArrowBeforeLineEnd) {
  struct Case {
    std::string_view raw, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"<\\ ", "\\<\\ "},
           {"a<\\ ", "a\\<\\ "},
           {"a<\\\t", "a\\<\\\t"},
           {"a\\<\\ ", "a\\<\\ "},        // escaped already
           {"a\\\\<\\ ", "a\\\\\\<\\ "},  // the backslash before it is itself escaped
           {"a<\\ b", "a<\\ b"},          // more text follows: no arrow
           {"a<\\\\", "a<\\\\"},
           {"a<b", "a<b"},
           {"<", "<"},
       }) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(EscapeLeftArrowBeforeLineEnd(c.raw), c.want);
  }
}

TEST(Escape, MatchesUnquotedFragment) {
  EXPECT_TRUE(MatchesUnquotedFragment("a\\nb", "a\nb", false));
  EXPECT_TRUE(MatchesUnquotedFragment("a\\ ", "a ", false));
  // With true the value may lack the trailing blank that the raw text escapes; the next call shows
  // false demands it.
  EXPECT_TRUE(MatchesUnquotedFragment("a\\ ", "a", true));
  EXPECT_FALSE(MatchesUnquotedFragment("a\\ ", "a", false));
  EXPECT_TRUE(MatchesUnquotedFragment("abc", "abc", false));
  EXPECT_FALSE(MatchesUnquotedFragment("abc", "abd", true));
  EXPECT_FALSE(MatchesUnquotedFragment("a\\", "a", true));  // ends inside an escape
  EXPECT_FALSE(MatchesUnquotedFragment("a\\tb", "a b", false));
}

}  // namespace
}  // namespace vela::velaformat
