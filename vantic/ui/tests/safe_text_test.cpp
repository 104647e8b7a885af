/*
 * Checks that text from outside cannot steer the terminal or the tag parser: StripControls removes
 * escape sequences and control characters, and SafeTagText makes bracketed text show literally.
 */
#include "vantic/ui/safe_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "grille/tags.h"

namespace vantic::ui {
namespace {

TEST(SafeText, EscapeSequencesAndControlsGo) {
  struct Case {
    std::string in, want;
  };
  // Some literals are split because a hex escape swallows any hex digits after it, such as the "a"
  // of "after". An unfinished sequence eats the text up to the end or to a newline, which is kept.
  // A lone carriage return becomes a newline, and each invalid byte becomes one U+FFFD.
  for (const Case& c : std::initializer_list<Case>{
           {"plain text", "plain text"},
           {"\x1b[31mred\x1b[0m", "red"},
           {"\x1b[?1049h\x1b[2J", ""},
           {"\x1b]0;title\x07"
            "after",
            "after"},
           {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
           {"\x1bPdcs data\x1b\\ok", "ok"},
           {"\x1b_apc\x07ok", "ok"},
           {"\x1b(Bok", "ok"},
           {"\x1b"
            "7saved",
            "saved"},
           {"\xc2\x9b"
            "31mc1",
            "c1"},
           {"\xc2\x9d"
            "0;t\xc2\x9cz",
            "z"},
           {"\x1b[31", ""},
           {"\x1b[31\nnext", "\nnext"},
           {"end\x1b", "end"},
           {"a\rb", "a\nb"},
           {"a\r\nb", "a\nb"},
           {"tab\there\n", "tab\there\n"},
           {"bell\x07 del\x7f nul" + std::string(1, '\0') + "!", "bell del nul!"},
           {"\xc2\x85next line", "next line"},
           {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
           {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripControls(c.in), c.want);
  }
}

TEST(SafeText, TagsShowAsTheTextTheyAre) {
  for (const char* in : {"[red]x", "[::b]bold[::-]", "[\"region\"]r[\"\"]", "[-:-:-]", "a[b]c",
                         "[[red]]", "[#ff0000:blue:bu]loud", "[red[]already"}) {
    SCOPED_TRACE(in);
    std::string safe = SafeTagText(in);
    EXPECT_EQ(grille::StripTags(safe, true, true), StripControls(in));
    // The inputs are plain ASCII, so bytes equal columns. "[red]x" must measure 6; taken as a tag,
    // it would measure 1.
    EXPECT_EQ(grille::TaggedStringWidth(safe), static_cast<int>(std::string(in).size()));
  }
}

}  // namespace
}  // namespace vantic::ui
