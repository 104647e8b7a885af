/*
 * Checks how nlohmann values are written as text and how text is parsed under a nesting limit,
 * where a refusal shows as a discarded value and not as an exception.
 */
#include "base/json/dump.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/codec.h"

namespace base {
namespace {

TEST(DumpJson, KeepsKeyOrderAndAppliesTheChosenEscapes) {
  // Keys are out of alphabetical order on purpose, and {true, nullptr} becomes an array because
  // its elements are not key-value pairs.
  nlohmann::ordered_json value = {{"z", "<tag>"}, {"a", 1}, {"m", {true, nullptr}}};
  EXPECT_EQ(DumpJson(value), R"({"z":"<tag>","a":1,"m":[true,null]})");
  EXPECT_EQ(DumpJson(value, kHtmlSafeJson), R"({"z":"\u003ctag\u003e","a":1,"m":[true,null]})");
  EXPECT_EQ(DumpJson(nlohmann::ordered_json{{"k", "v"}}, {}, 2), "{\n  \"k\": \"v\"\n}");
}

TEST(DumpJson, InvalidUtf8BecomesAReplacementCharacterInsteadOfThrowing) {
  // By default the library's own dump() throws on such a byte.
  nlohmann::json value = {{"text", "ok\xff"}};
  EXPECT_EQ(DumpJson(value), "{\"text\":\"ok\xef\xbf\xbd\"}");
}

TEST(ParseUntrustedJson, RefusesNestingPastTheLimitAndReadsTheRest) {
  auto Nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string name;
    std::string text;
    bool parsed;
  };
  // Valid inputs are written without blanks, because the loop expects DumpJson to return them
  // unchanged.
  const std::vector<Case> cases = {
      {"at the limit", Nested(kMaxJsonDepth), true},
      {"one past the limit", Nested(kMaxJsonDepth + 1), false},
      // Deep enough to overflow the stack in dump(): refused before parsing.
      {"a model's wall of brackets", Nested(200000), false},
      {"brackets in a string do not count", "{\"a\":\"" + std::string(4096, '[') + "\"}", true},
      {"not JSON", "{\"a\":", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both value types go through the same cases, so the limit has to hold for each.
    auto plain = ParseUntrustedJson<nlohmann::json>(c.text);
    auto ordered = ParseUntrustedJson<nlohmann::ordered_json>(c.text);
    EXPECT_EQ(!plain.is_discarded(), c.parsed);
    EXPECT_EQ(!ordered.is_discarded(), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(DumpJson(ordered), c.text);
    }
  }
}

}  // namespace
}  // namespace base
