#include "grille/keybind/keybind.h"

#include <gtest/gtest.h>

namespace grille::keybind {
namespace {

using screen::kModAlt;
using screen::kModCtrl;
using screen::kModNone;
using screen::kModShift;

TEST(Keybind, DecodesKeyStrings) {
  struct Case {
    std::string_view text;
    DecodedKey want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Ctrl+A", {kModCtrl, 65, 65}},
           {"ctrl+j", {kModCtrl, screen::kKeyEnter, U'j'}},
           {"Alt+Enter", {kModAlt, 13, 13}},
           {"Escape", {kModNone, 27, 27}},
           {"Esc", {kModNone, 27, 27}},
           {"Backspace", {kModNone, 127, 127}},
           {"PageUp", {kModNone, screen::kKeyPgUp, 0}},
           {"pagedown", {kModNone, screen::kKeyPgDn, 0}},
           {"Shift+Tab", {kModShift, 9, 9}},
           {"G", {kModNone, screen::kKeyRune, U'G'}},
           {"g", {kModNone, screen::kKeyRune, U'g'}},
           {"Ctrl+Space", {kModCtrl, 64, 64}},
           {"+", {kModNone, screen::kKeyRune, U'+'}},
           {"Ctrl++", {kModCtrl, screen::kKeyRune, U'+'}},
           {"Space", {kModNone, screen::kKeyRune, U' '}},
           {"Alt+Spacebar", {kModAlt, screen::kKeyRune, U' '}},
           {"F12", {kModNone, screen::KeyF(12), 0}},
           {"ALT+ctrl+UP", {kModAlt | kModCtrl, screen::kKeyUp, 0}},
           {"Ctrl+_", {kModCtrl, 95, 95}},
           {"Backtab", {kModNone, screen::kKeyBacktab, 0}},
       }) {
    SCOPED_TRACE(c.text);
    base::Result<DecodedKey> got = Decode(c.text);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  for (std::string_view bad : {"", "ab", "a+", "Ctrl+", "Ctrl++a", "+a", "\xc3\xa9", "Ctrl+Foo"}) {
    SCOPED_TRACE(bad);
    base::Result<DecodedKey> got = Decode(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), ErrInvalidKeyEvent));
  }
}

TEST(Keybind, EncodesKeyEvents) {
  struct Case {
    screen::ModMask mods;
    screen::Key key;
    char32_t rune;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {kModCtrl, 65, 0, "Ctrl+A"},
           {kModCtrl | kModAlt, 65, 0, "Alt+Ctrl+A"},
           {kModNone, 27, 0, "Escape"},
           {kModNone, 8, 0, "Backspace"},
           {kModNone, 127, 0, "Backspace"},
           {kModCtrl, 13, 0, "Enter"},
           {kModNone, screen::kKeyCtrlJ, 0, "Enter"},
           {kModShift, screen::kKeyRune, U'G', "Shift+G"},
           {kModCtrl, screen::kKeyUp, 0, "Ctrl+Up"},
           {kModAlt, screen::kKeyRune, U' ', "Alt+Space"},
           {kModNone, screen::kKeyPgDn, 0, "PageDown"},
           {kModNone, screen::kKeyRune, U'\u00e9', "\u00e9"},
       }) {
    SCOPED_TRACE(c.want);
    base::Result<std::string> got = Encode(c.mods, c.key, c.rune);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(Encode(kModNone, screen::kKeyHelp, 0).ok());
}

TEST(Keybind, ConfigurationBindsAndCaptures) {
  Configuration config;
  int hits = 0;
  Handler swallow = [&](const screen::EventKey&) -> std::optional<screen::EventKey> {
    ++hits;
    return std::nullopt;
  };
  ASSERT_FALSE(config.Set("Shift+Tab", swallow));
  ASSERT_FALSE(config.Set("Ctrl+S", swallow));
  ASSERT_FALSE(config.Set("k", swallow));
  EXPECT_TRUE(config.Set("ab", swallow));
  EXPECT_FALSE(config.Capture({.key = screen::kKeyBacktab}).has_value());
  // Capture does not normalise: a Backtab with Shift is another key.
  EXPECT_TRUE(config.Capture({.key = screen::kKeyBacktab, .mods = kModShift}).has_value());
  EXPECT_FALSE(config.Capture({.key = 83, .rune = 83, .mods = kModCtrl}).has_value());
  EXPECT_FALSE(config.Capture({.key = screen::kKeyRune, .rune = U'k'}).has_value());
  EXPECT_TRUE(config.Capture({.key = screen::kKeyRune, .rune = U'K'}).has_value());
  EXPECT_EQ(hits, 3);
  // The second binding of a key replaces the first.
  ASSERT_FALSE(config.Set("k", [](const screen::EventKey& e) { return e; }));
  EXPECT_TRUE(config.Capture({.key = screen::kKeyRune, .rune = U'k'}).has_value());
}

TEST(Keybind, HandlerMayBindKeysOnItsOwnConfiguration) {
  Configuration config;
  ASSERT_FALSE(config.Set("x", [&](const screen::EventKey& e) -> std::optional<screen::EventKey> {
    EXPECT_FALSE(config.Set("y", nullptr));
    return std::nullopt;
  }));
  EXPECT_FALSE(config.Capture({.key = screen::kKeyRune, .rune = U'x'}).has_value());
}

}  // namespace
}  // namespace grille::keybind
