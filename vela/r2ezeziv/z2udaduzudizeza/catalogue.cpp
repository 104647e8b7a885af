/*
 * Holds the built-in themes as two constant lists and finds one by number or by name. MakeTheme
 * turns each row of positional lists into a Theme; LightCatalog and DarkCatalog keep the results
 * for the life of the program. Resolve reads its text as a number first and passes that to Find,
 * and falls back to comparing names when the text is no number. Both lookups walk the light list
 * before the dark one and hand out copies, so a caller can apply overrides without touching the
 * lists.
 */
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"

#include <array>
#include <charconv>

#include "base/format/format.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"

namespace vela::z2udaduzudizeza {
namespace {

using r2ezeziv::Theme;

// The lists are read by position: n is N1 to N7, c is B1 to B6, then AA2, AA4, AA5, AB4, AB5, and
// rules follows the field order of SpecialRules. A list that is too short still compiles, and its
// missing tail becomes empty colours or false flags, so count the entries when adding a row.
Theme MakeTheme(int64_t id, std::string name, std::array<std::string, 7> n,
                std::array<std::string, 11> c, std::array<bool, 7> rules) {
  Theme t;
  t.id = id;
  t.name = std::move(name);
  t.colors.neutrals = {n[0], n[1], n[2], n[3], n[4], n[5], n[6]};
  t.colors.b1 = c[0];
  t.colors.b2 = c[1];
  t.colors.b3 = c[2];
  t.colors.b4 = c[3];
  t.colors.b5 = c[4];
  t.colors.b6 = c[5];
  t.colors.aa2 = c[6];
  t.colors.aa4 = c[7];
  t.colors.aa5 = c[8];
  t.colors.ab4 = c[9];
  t.colors.ab5 = c[10];
  // Filled in declaration order, so a field inserted into SpecialRules shifts the flags after it.
  // Origami's {false, true, true, false, false, false, true} sets no_corner_radius,
  // outer_container_double_border and all_paper.
  t.special_rules = {rules[0], rules[1], rules[2], rules[3], rules[4], rules[5], rules[6]};
  return t;
}

}  // namespace

// A new row needs an id and a name no other theme has, because lookups stop at the first match.
// Keep the id outside 200 to 299, since IsDark judges by number and not by list. The name must not
// be empty, which marks a failed Find, nor contain "-", which Resolve turns into a blank before
// comparing.
const std::vector<Theme>& LightCatalog() {
  // Built on the first call, with concurrent first callers waiting for it; later calls return the
  // same list, so references to its themes stay good until the program's statics are destroyed.
  static const std::vector<Theme> themes{
      MakeTheme(0, "Neutral Default",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#0D32B2", "#0D32B2", "#E3E9FD", "#E3E9FD", "#EDF0FD", "#F7F8FE", "#4A6FF3",
                 "#EDF0FD", "#F7F8FE", "#EDF0FD", "#F7F8FE"},
                {false, false, false, false, false, false, false}),
      MakeTheme(1, "Neutral Grey",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#676C7E",
                 "#CFD2DD", "#DEE1EB", "#CFD2DD", "#DEE1EB"},
                {false, false, false, false, false, false, false}),
      MakeTheme(3, "Flagship Brindlecove",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#000E3D", "#234CDA", "#6B8AFB", "#A6B8F8", "#D2DBFD", "#E7EAFF", "#5829DC",
                 "#B4AEF8", "#E4DBFF", "#7FDBF8", "#C3F0FF"},
                {false, false, false, false, false, false, false}),
      MakeTheme(4, "Cool Classics",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#000536", "#0F66B7", "#4393DD", "#87BFF3", "#BCDDFB", "#E5F3FF", "#076F6F",
                 "#77DEDE", "#C3F8F8", "#C1A2F3", "#DACEFB"},
                {false, false, false, false, false, false, false}),
      MakeTheme(5, "Mixed Berry Blue",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#000536", "#0F66B7", "#4393DD", "#87BFF3", "#BCDDFB", "#E5F3FF", "#7639C5",
                 "#C1A2F3", "#DACEFB", "#EA99C6", "#FFDEF1"},
                {false, false, false, false, false, false, false}),
      MakeTheme(6, "Grape Soda",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#170034", "#7639C5", "#8F70D1", "#C1A2F3", "#DACEFB", "#F2EDFF", "#0F66B7",
                 "#87BFF3", "#BCDDFB", "#EA99C6", "#FFDAEF"},
                {false, false, false, false, false, false, false}),
      MakeTheme(7, "Aubergine",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#170034", "#7639C5", "#8F70D1", "#D0B9F5", "#E7DEFF", "#F4F0FF", "#0F66B7",
                 "#87BFF3", "#BCDDFB", "#92E3E3", "#D7F5F5"},
                {false, false, false, false, false, false, false}),
      MakeTheme(8, "Colorblind Clear",
                {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD", "#DEE1EB", "#EEF1F8", "#FFFFFF"},
                {"#010E31", "#173688", "#5679D4", "#84A1EC", "#C8D6F9", "#E5EDFF", "#048E63",
                 "#A6E2D0", "#CAF2E6", "#FFDA90", "#FFF0D1"},
                {false, false, false, false, false, false, false}),
      MakeTheme(100, "Vanilla Nitro Cola",
                {"#170206", "#535152", "#787777", "#CCCACA", "#DFDCDC", "#ECEBEB", "#FFFFFF"},
                {"#1E1303", "#55452F", "#9A876C", "#C9B9A1", "#E9DBCA", "#FAF1E6", "#D35F0A",
                 "#FABA8A", "#FFE0C7", "#84A1EC", "#D5E0FD"},
                {false, false, false, false, false, false, false}),
      MakeTheme(101, "Orange Creamsicle",
                {"#170206", "#535152", "#787777", "#CCCACA", "#DFDCDC", "#ECEBEB", "#FFFFFF"},
                {"#311602", "#D35F0A", "#F18F47", "#FABA8A", "#FFE0C7", "#FFF6EF", "#13A477",
                 "#A6E2D0", "#CAF2E6", "#FEEC8C", "#FFF8CF"},
                {false, false, false, false, false, false, false}),
      MakeTheme(102, "Shirley Temple",
                {"#170206", "#535152", "#787777", "#CCCACA", "#DFDCDC", "#ECEBEB", "#FFFFFF"},
                {"#31021D", "#9B1A48", "#D2517F", "#EA99B6", "#FFDAE7", "#FCEDF2", "#D35F0A",
                 "#FABA8A", "#FFE0C7", "#FFE767", "#FFF2AA"},
                {false, false, false, false, false, false, false}),
      MakeTheme(103, "Earth Tones",
                {"#170206", "#535152", "#787777", "#CCCACA", "#DFDCDC", "#ECEBEB", "#FFFFFF"},
                {"#1E1303", "#55452F", "#9A876C", "#C9B9A1", "#E9DBCA", "#FAF1E6", "#D35F0A",
                 "#FABA8A", "#FFE0C7", "#FFE767", "#FFF2AA"},
                {false, false, false, false, false, false, false}),
      MakeTheme(104, "Everglade Green",
                {"#170206", "#535152", "#787777", "#CCCACA", "#DFDCDC", "#ECEBEB", "#FFFFFF"},
                {"#023324", "#048E63", "#49BC99", "#A6E2D0", "#CAF2E6", "#EBFDF7", "#D35F0A",
                 "#FABA8A", "#FFE0C7", "#C9B9A1", "#E9DBCA"},
                {false, false, false, false, false, false, false}),
      MakeTheme(105, "Buttered Toast",
                {"#170206", "#535152", "#787777", "#CCCACA", "#DFDCDC", "#ECEBEB", "#FFFFFF"},
                {"#312102", "#DF9C18", "#FDC659", "#FFDA90", "#FFF0D1", "#FFF7E7", "#55452F",
                 "#C9B9A1", "#E9DBCA", "#FABA8A", "#FFE0C7"},
                {false, false, false, false, false, false, false}),
      MakeTheme(300, "Terminal",
                {"#000410", "#0000B8", "#9499AB", "#CFD2DD", "#C3DEF3", "#EEF1F8", "#FFFFFF"},
                {"#000410", "#0000E4", "#5AA4DC", "#E7E9EE", "#F5F6F9", "#FFFFFF", "#008566",
                 "#45BBA5", "#7ACCBD", "#F1C759", "#F9E088"},
                {true, true, true, true, true, false, false}),
      MakeTheme(301, "Terminal Grayscale",
                {"#000410", "#000410", "#9499AB", "#FFFFFF", "#FFFFFF", "#EEF1F8", "#FFFFFF"},
                {"#000410", "#000410", "#FFFFFF", "#E7E9EE", "#F5F6F9", "#FFFFFF", "#6D7284",
                 "#F5F6F9", "#FFFFFF", "#F5F6F9", "#FFFFFF"},
                {true, true, true, true, true, false, false}),
      MakeTheme(302, "Origami",
                {"#170206", "#6F0019", "#FFFFFF", "#E07088", "#D2B098", "#FFFFFF", "#FFFFFF"},
                {"#170206", "#A62543", "#E07088", "#F3E0D2", "#FAF1E6", "#FFFBF8", "#0A4EA6",
                 "#3182CD", "#68A8E4", "#E07088", "#F19CAE"},
                {false, true, true, false, false, false, true}),
      MakeTheme(303, "C4",
                {"#0f5eaa", "#707070", "#FFFFFF", "#073b6f", "#999999", "#FFFFFF", "#FFFFFF"},
                {"#073b6f", "#08427b", "#3c7fc0", "#438dd5", "#8a8a8a", "#999999", "#0f5eaa",
                 "#707070", "#f5f5f5", "#e1e1e1", "#f0f0f0"},
                {false, false, false, false, false, true, false}),
  };
  return themes;
}

// Ids here must lie in 200 to 299, or IsDark reports the theme as light. The neutrals run the
// other way from the light themes: in Dark Mauve N1 is the pale "#CDD6F4" and N7 the deep
// "#1E1E2E".
const std::vector<Theme>& DarkCatalog() {
  static const std::vector<Theme> themes{
      MakeTheme(200, "Dark Mauve",
                {"#CDD6F4", "#BAC2DE", "#A6ADC8", "#585B70", "#45475A", "#313244", "#1E1E2E"},
                {"#CBA6f7", "#CBA6f7", "#6C7086", "#585B70", "#45475A", "#313244", "#f38BA8",
                 "#45475A", "#313244", "#45475A", "#313244"},
                {false, false, false, false, false, false, false}),
      MakeTheme(201, "Dark Flagship Brindlecove",
                {"#F4F6FA", "#BBBEC9", "#868A96", "#676D7D", "#3A3D49", "#191C28", "#000410"},
                {"#F4F6FA", "#6B8AFB", "#3733E9", "#070B67", "#0B1197", "#3733E9", "#8B5DEE",
                 "#4918B1", "#7240DD", "#00607C", "#01799D"},
                {false, false, false, false, false, false, false}),
  };
  return themes;
}

Theme Find(int64_t id) {
  for (const std::vector<Theme>* list : {&LightCatalog(), &DarkCatalog()}) {
    for (const Theme& theme : *list) {
      if (theme.id == id) return theme;
    }
  }
  // The empty record has id 0, the same as "Neutral Default", so a miss shows in the empty name
  // and not in the id.
  return Theme{};
}

base::Result<Theme> Resolve(std::string_view text) {
  int64_t id = 0;
  std::string_view digits = text;
  // from_chars accepts a leading minus but no plus, so one plus is dropped here: "+4" is read as
  // 4. "+-4" keeps its plus, fails to parse and is looked up as a name instead of passing for -4.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole text must be consumed: "4x" stops at the x and goes on to the name search. So does a
  // number too large for int64_t, which therefore ends as an unknown theme and not as an invalid
  // ID.
  if (!text.empty() && error == std::errc() && end == digits.data() + digits.size()) {
    Theme theme = Find(id);
    // Tests the name because id 0 is a real theme. A text that is a number ends here either way,
    // so a theme named with digits alone could not be found by name.
    if (theme.name.empty()) return base::Errorf("%d is not a valid theme ID", id);
    return theme;
  }
  // Works on a copy, which leaves the original text for the error message. "dark-mauve" becomes
  // "dark mauve" and then matches "Dark Mauve" without regard to case.
  std::string name(text);
  for (char& c : name) {
    if (c == '-') c = ' ';
  }
  for (const std::vector<Theme>* list : {&LightCatalog(), &DarkCatalog()}) {
    for (const Theme& theme : *list) {
      // The full name must match; blanks are not trimmed, so " Dark Mauve" finds nothing.
      if (base::EqualFoldAscii(theme.name, name)) return theme;
    }
  }
  // Quotes the text as given, with its dashes, not the rewritten name.
  return base::Errorf("unknown theme %s (run 'vela themes' to list available themes)",
                      base::Quote(text));
}

}  // namespace vela::z2udaduzudizeza
