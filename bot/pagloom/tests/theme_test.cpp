#include "bot/pagloom/theme.h"

#include <gtest/gtest.h>

#include "bot/pagloom/inputs.h"
#include "quoma/wire.h"
#include "weft/pkg/app/engine.h"

namespace bot::pagloom {
namespace {

TEST(Theme, EventsAcceptedAndRefused) {
  struct Case {
    std::string type, data;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"theme", R"({"theme":"light"})", "light"},
           {"theme", R"({"theme":"dark","x":1})", "dark"},
           {"theme", R"({"Theme":"light"})", "light"},  // member name without case
           {"theme", R"({"THEME":"dark"})", "dark"},
           {"theme", R"({"theme":"coffee"})", std::nullopt},
           {"theme", R"({"theme":"Light"})", std::nullopt},
           {"theme", "", std::nullopt},
           {"theme", "not json", std::nullopt},
           {"theme", R"(["theme","dark"])", std::nullopt},
           {"theme", R"({"theme":1})", std::nullopt},
           {"THEME", R"({"theme":"dark"})", std::nullopt},
           {"themes", R"({"theme":"dark"})", std::nullopt},
           {"theme", std::string(kMaxThemeEventBytes, ' ') + R"({"theme":"dark"})", std::nullopt},
       }) {
    SCOPED_TRACE(c.type + " " + c.data.substr(0, 40));
    quoma::DomEvent event;
    event.Type = c.type;
    event.Data = c.data;
    EXPECT_EQ(ParseThemeEvent(&event), c.want);
  }
  EXPECT_EQ(ParseThemeEvent(nullptr), std::nullopt);
}

TEST(Theme, ToggleAndModalMarkup) {
  std::string dark = weft::app::HTMLStringWithEvents(RenderThemeToggle("dark", nullptr));
  EXPECT_NE(dark.find("title=\"Switch to light mode\""), std::string::npos);
  EXPECT_NE(dark.find("data-theme-toggle=\"1\""), std::string::npos);
  EXPECT_NE(dark.find("<circle"), std::string::npos);  // the sun
  std::string light = weft::app::HTMLStringWithEvents(RenderThemeToggle("light", nullptr));
  EXPECT_NE(light.find("title=\"Switch to dark mode\""), std::string::npos);
  EXPECT_EQ(light.find("<circle"), std::string::npos);  // the moon
  EXPECT_EQ(DaisyTheme("light"), "light");
  EXPECT_EQ(DaisyTheme("dark"), "coffee");
  EXPECT_EQ(DaisyTheme(""), "coffee");

  std::string modal =
      weft::app::HTMLStringWithEvents(RenderConfirmModal("Delete <this>?", nullptr, nullptr));
  EXPECT_NE(modal.find("class=\"modal modal-open\""), std::string::npos);
  EXPECT_NE(modal.find("Are you sure?"), std::string::npos);
  EXPECT_NE(modal.find("Delete &lt;this&gt;?"), std::string::npos);
  EXPECT_NE(modal.find(">Cancel<"), std::string::npos);
}

}  // namespace
}  // namespace bot::pagloom
