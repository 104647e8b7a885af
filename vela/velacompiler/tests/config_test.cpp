// The diagram configuration read from vars.vela-config.
#include <gtest/gtest.h>

#include <string>

#include "base/json/codec.h"
#include "vela/velacompiler/compiler.h"

namespace vela::velacompiler {
namespace config_test {

// Wraps the settings under test in a minimal diagram, so each table row only has to spell out the
// part that varies.
GraphCompileResult CompileConfigText(std::string_view config) {
  return Compile("x.vela", "vars: {vela-config: {" + std::string(config) + "}}\na\n", {});
}

TEST(VelaGraphConfig, Values) {
  struct Case {
    const char* config;
    std::function<std::string(const v2irizoz::Config&)> read;
    std::string want;
  };
  auto opt = [](const auto& v) { return v.has_value() ? base::Sprintf("%v", *v) : "<none>"; };
  // Some rows pin conversions: a scale of -1 reads back as unset, a theme name becomes its number,
  // and 1.5s becomes 1500 while a bare 250 stays 250. An empty override map counts as none.
  const Case cases[] = {
      {"scale: -1", [&](const auto& c) { return opt(c.scale); }, "<none>"},
      {"scale: 2", [&](const auto& c) { return opt(c.scale); }, "2"},
      {"pad: 12", [&](const auto& c) { return opt(c.pad); }, "12"},
      {"sketch: T", [&](const auto& c) { return opt(c.sketch); }, "true"},
      {"center: false", [&](const auto& c) { return opt(c.center); }, "false"},
      {"force-appendix: 1", [&](const auto& c) { return opt(c.force_appendix); }, "true"},
      {"theme-id: dark-mauve", [&](const auto& c) { return opt(c.theme_id); }, "200"},
      {"dark-theme-id: 201", [&](const auto& c) { return opt(c.dark_theme_id); }, "201"},
      {"layout-engine: Elk", [&](const auto& c) { return opt(c.layout_engine); }, "Elk"},
      {"animate-interval: 1.5s", [&](const auto& c) { return opt(c.animate_interval); }, "1500"},
      {"animate-duration: 250", [&](const auto& c) { return opt(c.animate_duration); }, "250"},
      {"theme-overrides: {n1: \"#abc\"; B2: Orange}",
       [&](const auto& c) { return opt(c.theme_overrides->n1) + opt(c.theme_overrides->b2); },
       "#abcOrange"},
      {"theme-overrides: {}", [&](const auto& c) { return c.theme_overrides ? "set" : "none"; },
       "none"},
      {"dark-theme-overrides: {AB5: \"#A0B0C0\"}",
       [&](const auto& c) { return opt(c.dark_theme_overrides->ab5); }, "#A0B0C0"},
      {"data: {x: 1; y: [a; b]; z: {w: 1}}",
       [&](const auto& c) {
         std::string out;
         // The text is appended as stored, so the quotes and brackets in the expected string come
         // from the value itself. The map z must not appear at all.
         for (const auto& [k, v] : c.data) out += k + "=" + v.text + " ";
         return out;
       },
       "x=\"1\" y=[\"a\",\"b\"] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto out = CompileConfigText(c.config);
    // A failed ASSERT leaves the whole test, so later rows do not run; the dereference of
    // out.config below relies on these two checks.
    ASSERT_FALSE(out.err) << out.err.Message();
    ASSERT_TRUE(out.config.has_value());
    EXPECT_EQ(c.read(*out.config), c.want);
  }
  // No vela-config, no configuration.
  auto plain = Compile("x.vela", "a\n", {});
  // Rules out a failed compile as the reason for the missing config.
  ASSERT_FALSE(plain.err);
  EXPECT_FALSE(plain.config.has_value());
}

// Bad theme overrides fail the compile with every message, and no graph.
TEST(VelaGraphConfig, ThemeOverridesRefused) {
  struct Case {
    const char* config;
    std::string message;
  };
  // Columns point at the offending key: 21 characters of wrapper plus 18 of "theme-overrides: {"
  // put the first key at 40, and "N8: red; " adds 9 for 49.
  for (const Case& c : std::initializer_list<Case>{
           {"theme-overrides: {N8: red}", "x.vela:1:40: \"N8\" is not a valid theme code"},
           {"theme-overrides: {N1: \"#abcd\"}",
            "x.vela:1:40: expected \"N1\" to be a valid named color (\"orange\") or a hex code "
            "(\"#f0ff3a\")"},
           {"theme-overrides: {N1: \"linear-gradient(red, blue)\"}",
            "x.vela:1:40: expected \"N1\" to be a valid named color (\"orange\") or a hex code "
            "(\"#f0ff3a\")"},
           {"theme-overrides: {N8: red; b1: nocolor}",
            "x.vela:1:40: \"N8\" is not a valid theme code\n"
            "x.vela:1:49: expected \"b1\" to be a valid named color (\"orange\") or a hex code "
            "(\"#f0ff3a\")"},
       }) {
    SCOPED_TRACE(c.config);
    auto out = CompileConfigText(c.config);
    EXPECT_EQ(out.graph, nullptr);
    // The whole text is compared, so two errors must come in source order, joined by one newline
    // with none at the end.
    EXPECT_EQ(out.err ? out.err.Message() : "", c.message);
  }
}

}  // namespace config_test
}  // namespace vela::velacompiler
