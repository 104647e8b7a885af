/*
 * Checks tags of the form key:value kept in a plain string list: setting a value returns a new
 * list and whether it differs, and reading returns the first match.
 */
#include "morvex/pkg/helpers/tags.h"

#include <gtest/gtest.h>

namespace morvex::helpers {
namespace {

using Tags = std::vector<std::string>;

TEST(TagSetValue, ReplacesTheFirstTagOfTheKeyAppendsOtherwise) {
  struct Case {
    std::string_view name;
    Tags in;
    std::string_view key, value;
    Tags want;
    bool changed;
  };
  // A key matches a whole bare tag or the text before the colon, so k matches neither key:1 nor
  // any part of it. Later tags with the same key stay as they are.
  for (const Case& c : std::initializer_list<Case>{
           {"replace in place", {"k:1", "other"}, "k", "2", {"k:2", "other"}, true},
           {"same value", {"k:1", "other"}, "k", "1", {"k:1", "other"}, false},
           {"another key appends", {"k:1", "other"}, "j", "3", {"k:1", "other", "j:3"}, true},
           {"bare tag matches", {"x", "k"}, "k", "v", {"x", "k:v"}, true},
           {"only the first of a key", {"k:1", "k:2"}, "k", "3", {"k:3", "k:2"}, true},
           {"a longer key is another key", {"key:1"}, "k", "1", {"key:1", "k:1"}, true},
           {"empty list", {}, "k", "", {"k:"}, true},
       }) {
    SCOPED_TRACE(c.name);
    Tags input = c.in;
    auto [tags, changed] = TagSetValue(input, c.key, c.value);
    EXPECT_EQ(tags, c.want);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(input, c.in);  // the input is never changed
  }
}

TEST(TagValue, AnswersTheValueTheBareKeyOrNothing) {
  Tags tags{"rpc", "addr:127.0.0.1:80", "empty:", "addr:second"};
  struct Case {
    std::string_view key, want;
  };
  // The value starts after the first colon, so the address keeps its port. The first addr tag
  // wins, and ad does not match addr.
  for (const Case& c : std::initializer_list<Case>{
           {"rpc", "rpc"}, {"addr", "127.0.0.1:80"}, {"empty", ""}, {"missing", ""}, {"ad", ""}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(TagValue(tags, c.key), c.want);
  }
}

}  // namespace
}  // namespace morvex::helpers
