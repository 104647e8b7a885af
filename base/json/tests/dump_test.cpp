#include "base/json/dump.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace base {
namespace {

TEST(DumpJson, KeepsKeyOrderAndAppliesTheChosenEscapes) {
  nlohmann::ordered_json value = {{"z", "<tag>"}, {"a", 1}, {"m", {true, nullptr}}};
  EXPECT_EQ(DumpJson(value), R"({"z":"<tag>","a":1,"m":[true,null]})");
  EXPECT_EQ(DumpJson(value, kHtmlSafeJson), R"({"z":"\u003ctag\u003e","a":1,"m":[true,null]})");
  EXPECT_EQ(DumpJson(nlohmann::ordered_json{{"k", "v"}}, {}, 2), "{\n  \"k\": \"v\"\n}");
}

TEST(DumpJson, InvalidUtf8BecomesAReplacementCharacterInsteadOfThrowing) {
  nlohmann::json value = {{"text", "ok\xff"}};
  EXPECT_EQ(DumpJson(value), "{\"text\":\"ok\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace base
