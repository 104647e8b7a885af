/*
 * Exercises the text view from written bytes to drawn cells. Text arrives in chunks, an unfinished
 * character or tag at the end is held back, and drawing turns the buffer into an index of screen
 * lines that later writes extend. Several tests therefore compare two ways to the same state: many
 * small writes against one, an extended index against a rebuilt one, a redrawn view against a
 * fresh one. The others cover scrolling, regions, highlights and input, mostly after a first Draw
 * call.
 */
#include "grille/textview.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

// The scroll bar is switched off so that all w columns belong to the text and expected rows can be
// written out in full.
std::shared_ptr<TextView> TextViewAt(int w, int h) {
  auto view = NewTextView();
  view->SetRect(0, 0, w, h);
  view->SetScrollBarVisibility(ScrollBarNever);
  return view;
}

std::string TextViewScreenText(const screen::Screen& s) {
  std::string text;
  for (int y = 0; y < s.Size().second; ++y) text += Row(s, y) + "\n";
  return text;
}

TEST(TextView, WordWrapBreaksAtSpacesAndPlainWrapCutsWords) {
  struct Case {
    bool word_wrap;
    std::vector<std::string> rows;
    std::vector<int> widths;
  };
  // The 15 characters cut plainly at 8 cells give widths 8 and 7. With word wrap the blanks at the
  // breaks do not count, hence 5, 5 and 3.
  for (const Case& c : {Case{true, {"hello   ", "world   ", "foo     "}, {5, 5, 3}},
                        Case{false, {"hello wo", "rld foo ", "        "}, {8, 7}}}) {
    screen::SimulationScreen s(8, 3);
    auto view = TextViewAt(8, 3);
    view->SetWordWrap(c.word_wrap);
    view->SetText("hello world foo");
    view->Draw(s);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Row(s, y), c.rows[y]) << c.word_wrap << y;
    std::vector<int> widths;
    for (const TextViewIndex& e : view->IndexForTesting()) widths.push_back(e.Width);
    EXPECT_EQ(widths, c.widths);
  }
}

TEST(TextView, WritesSplitLinesTabsAndHoldBackBrokenTails) {
  auto view = NewTextView();
  view->Write("x\n");
  // A newline opens the next line at once, so "x\n" already counts as two lines, and the following
  // "y" goes into the empty one.
  EXPECT_EQ(view->GetBufferSize().first, 2);
  view->Write("y");
  EXPECT_EQ(view->GetText(false), "x\ny");
  view->Write("\ta");
  // The tab is stored as four spaces.
  EXPECT_EQ(view->GetText(false), "x\ny    a");
  // Half of "é": held back, shown after the next chunk.
  view->Write("\xc3");
  EXPECT_EQ(view->GetText(true), "x\ny    a");
  // Only the raw text shows the waiting byte, on a line of its own. Once its second half arrives,
  // the whole character joins the line it belongs to.
  EXPECT_EQ(view->GetText(false), "x\ny    a\n\xc3");
  view->Write("\xa9!");
  EXPECT_EQ(view->GetText(false), "x\ny    a\xc3\xa9!");

  auto colored = NewTextView();
  colored->SetDynamicColors(true);
  colored->Write("a[re");
  EXPECT_EQ(colored->GetText(true), "a");
  colored->Write("d]b");
  EXPECT_EQ(colored->GetText(false), "a[red]b");
  EXPECT_EQ(colored->GetText(true), "ab");
}

TEST(TextView, OnlyAnOpenTagAtTheEndIsHeldBack) {
  struct Case {
    std::string first;  // written first
    std::string shown;  // then shown, tags stripped
    std::string rest;   // written next, completing the text
  };
  // Only the last open bracket can wait: "a[b[c" shows "a[b" and holds "[c". A tail such as "[1"
  // is shown at once.
  for (const Case& c : std::initializer_list<Case>{
           {"a[red]b[gre", "ab", "en]c"},
           {"a[b[c", "a[b", "]d"},
           {"x[#00f", "x", "f00]y"},
           {"x[\"r1", "x", "\"]y"},
           {"x[\"r1\"", "x", "]y[\"\"]"},
           {"[[]a[[b", "[[]a[", "]c"},
           {"a[red] ", "a ", "b"},
           {"a[red]", "a", "b"},
           {"x[\"r1\"]y[\"\"]", "xy", "z"},
           {"a[1", "a[1", "]"},
           {"a[-", "a[-", "]b"},
           {"a[red]b\n[", "ab\n", "]"},
       }) {
    SCOPED_TRACE(c.first);
    // Both views need the same switches, as the view fed in two parts is measured against one that
    // got the whole text in a single write.
    auto tagged = [] {
      auto view = NewTextView();
      view->SetDynamicColors(true);
      view->SetRegions(true);
      return view;
    };
    auto view = tagged();
    view->Write(c.first);
    EXPECT_EQ(view->GetText(true), c.shown);
    view->Write(c.rest);
    auto whole = tagged();
    whole->Write(c.first + c.rest);
    EXPECT_EQ(view->GetText(false), c.first + c.rest);
    EXPECT_EQ(view->GetText(true), whole->GetText(true));
  }
}

// Waiting for the rest of a character or tag must end at some point, or input that never completes
// would stay invisible for good. Both halves write about 100,000 bytes and demand that more than
// 65,536 - 1,000 = 64,536 of the text be visible.
TEST(TextView, HeldBackBytesAreBounded) {
  auto view = NewTextView();
  std::string broken(1000, 'x');
  broken.push_back('\xff');
  for (int i = 0; i < 100; ++i) view->Write(broken);  // every chunk ends in an invalid byte
  EXPECT_GT(view->GetText(true).size(), 64u * 1024 - 1000);
  auto tagged = NewTextView();
  tagged->SetDynamicColors(true);
  // The letters after this bracket could still be a tag name, and no closing bracket follows.
  tagged->Write("[");
  for (int i = 0; i < 100; ++i) tagged->Write(std::string(1000, 'a'));
  EXPECT_GT(tagged->GetText(true).size(), 64u * 1024 - 1000);
}

TEST(TextView, LineLimitKeepsTheLastLines) {
  screen::SimulationScreen s(5, 3);
  auto view = TextViewAt(5, 3);
  view->Draw(s);
  // The limit comes after a draw, so the write has to trim a view that was already drawn. Of three
  // lines the last two stay, and the index must hold 2 entries, not 3.
  view->SetMaxLines(2);
  view->Write("a\nb\nc");
  EXPECT_EQ(view->GetText(false), "b\nc");
  view->Draw(s);
  EXPECT_EQ(Row(s, 0), "b    ");
  EXPECT_EQ(view->IndexForTesting().size(), 2u);
}

TEST(TextView, HighlightColours) {
  struct Case {
    screen::Color fg, bg, primary;
    uint32_t want_fg, want_bg;
  };
  // The theme is global, so each case starts from this copy and the end of the test puts it back.
  // The checks in between are EXPECT, not ASSERT: an early return would leave the changed theme to
  // later tests.
  ToolkitTheme saved = CurrentTheme;
  for (const Case& c : {
           // Defaults: the theme's black background on its white text.
           Case{UnsetColor, UnsetColor, screen::ColorDefault, 0x000000, 0xffffff},
           Case{screen::ColorDefault, screen::ColorDefault, screen::NewHexColor(0xffffff), 0xffffff,
                0x000000},
           Case{screen::NewHexColor(0x000080), screen::ColorDefault, screen::ColorDefault, 0x000080,
                0xffffff},
       }) {
    CurrentTheme = saved;
    CurrentTheme.PrimitiveBackgroundColor = screen::NewHexColor(0x000000);
    CurrentTheme.PrimaryTextColor = screen::NewHexColor(0xffffff);
    auto view = TextViewAt(10, 1);
    view->SetRegions(true);
    // An unset foreground means that neither setter is called, which leaves the view with its own
    // defaults.
    if (c.fg != UnsetColor) {
      view->SetHighlightForegroundColor(c.fg);
      view->SetHighlightBackgroundColor(c.bg);
      CurrentTheme.PrimaryTextColor = c.primary;
    }
    view->SetText("a[\"r\"]bc[\"\"]d");
    view->Highlight({"r"});
    screen::SimulationScreen s(10, 1);
    view->Draw(s);
    EXPECT_EQ(Row(s, 0), "abcd      ");
    EXPECT_EQ(s.GetContent(1, 0).style.fg, screen::NewHexColor(c.want_fg));
    EXPECT_EQ(s.GetContent(1, 0).style.bg, screen::NewHexColor(c.want_bg));
    // In the second case the highlight is white on black like the plain text, so a difference from
    // the "d" in column 3 can only be asked of the others.
    if (c.want_bg != 0) {
      EXPECT_NE(s.GetContent(3, 0).style, s.GetContent(1, 0).style);
    }
  }
  CurrentTheme = saved;
}

TEST(TextView, ToggleHighlightTwiceReportsRemoval) {
  auto view = NewTextView();
  view->SetToggleHighlights(true);
  std::vector<std::string> last_added, last_removed;
  view->SetHighlightedFunc([&](const auto& added, const auto& removed, const auto&) {
    last_added = added;
    last_removed = removed;
  });
  view->Highlight({"a"});
  EXPECT_EQ(last_added, std::vector<std::string>{"a"});
  // In toggle mode a second call with the same id takes the highlight away and reports it in the
  // removed list.
  view->Highlight({"a"});
  EXPECT_EQ(last_removed, std::vector<std::string>{"a"});
  EXPECT_TRUE(view->GetHighlights().empty());
}

TEST(TextView, NotScrollableIgnoresMovesButCallsDone) {
  auto view = TextViewAt(5, 2);
  view->SetScrollable(false);
  screen::Key done = 0;
  view->SetDoneFunc([&](screen::Key key) { done = key; });
  view->SetText("1\n2\n3\n4");
  screen::SimulationScreen s(5, 2);
  view->Draw(s);
  auto keys = view->InputHandler();
  keys(screen::EventKey{.key = screen::kKeyUp}, nullptr);
  keys(screen::EventKey{.key = screen::kKeyEnter}, nullptr);
  EXPECT_EQ(done, screen::kKeyEnter);
  auto mouse = view->MouseHandler();
  // Scrolling is refused with false, while a plain click on the same cell still returns true.
  EXPECT_FALSE(mouse(MouseActionScrollUp, screen::EventMouse{.x = 1, .y = 1}, nullptr).first);
  EXPECT_TRUE(mouse(MouseActionLeftClick, screen::EventMouse{.x = 1, .y = 1}, nullptr).first);
}

TEST(TextView, RightAlignedShortLineEndsAtTheEdge) {
  auto view = TextViewAt(6, 1);
  view->SetTextAlign(AlignRight);
  view->SetText("abc");
  view->ScrollTo(0, -5);
  screen::SimulationScreen s(6, 1);
  view->Draw(s);
  EXPECT_EQ(Row(s, 0), "   abc");
  // The negative column was brought back to 0. Had it stayed, the three blanks in front of "abc"
  // would not be the plain 6 - 3 of right alignment.
  EXPECT_EQ(view->GetScrollOffset().second, 0);
}

TEST(TextView, MultiLineRegionIsClickableBetweenItsEnds) {
  auto view = TextViewAt(6, 5);
  view->SetRegions(true);
  view->SetVerticalAlign(AlignMiddle);
  view->SetText("ab[\"x\"]cd\nef[\"\"]gh");
  std::string clicked;
  view->SetClickedFunc([&](const std::string& id) { clicked = id; });
  screen::SimulationScreen s(6, 5);
  view->Draw(s);
  EXPECT_EQ(Row(s, 1), "abcd  ");  // (5 - 2) / 2 rows down
  auto mouse = view->MouseHandler();
  struct Click {
    int x, y;
    std::string want;
  };
  // The region runs from column 2 of the first line to column 1 of the second. It carries on
  // across the line break, so the blank cell at (5, 1) counts as part of it.
  for (const Click& c : {Click{0, 1, ""}, Click{2, 1, "x"}, Click{5, 1, "x"}, Click{0, 2, "x"},
                         Click{1, 2, "x"}, Click{2, 2, ""}}) {
    // A click outside the region may not call back at all, and the id of the click before would
    // then pass for its result.
    clicked.clear();
    mouse(MouseActionLeftClick, screen::EventMouse{.x = c.x, .y = c.y}, nullptr);
    EXPECT_EQ(clicked, c.want) << c.x << "," << c.y;
  }
  EXPECT_EQ(view->GetRegionText("x"), "cd\nef");
}

TEST(TextView, PageKeysAndTrackingTheEnd) {
  auto view = TextViewAt(4, 3);
  std::string text;
  for (int i = 0; i < 10; ++i) text += std::to_string(i) + "\n";
  view->SetText(text);
  view->ScrollToEnd();
  screen::SimulationScreen s(4, 3);
  view->Draw(s);
  EXPECT_EQ(Row(s, 2), "    ");  // last line is the empty one
  EXPECT_EQ(Row(s, 1), "9   ");
  view->InputHandler()(screen::EventKey{.key = screen::kKeyPgUp}, nullptr);
  view->Draw(s);
  EXPECT_EQ(Row(s, 0), "5   ");
  view->Write("x\n");  // not following: stays put
  view->Draw(s);
  EXPECT_EQ(Row(s, 0), "5   ");
}

TEST(TextView, ScrollBarWithHugeOffsetsStaysInRange) {
  auto view = NewTextView();
  view->SetRect(0, 0, 4, 3);
  view->SetScrollBarVisibility(ScrollBarAlways);
  view->SetText("a\nb\nc\nd\ne");
  // Far beyond the five lines; drawing must settle on the last page, with "e" in the bottom row.
  view->ScrollTo(1000000, 0);
  screen::SimulationScreen s(4, 3);
  view->Draw(s);
  EXPECT_EQ(Row(s, 2, 0, 1), "e");
}

// The screen and buffer of one whole write, for a text ending in a newline.
std::pair<std::string, std::string> TextViewWholeWrite(const std::string& text, int w, int h) {
  // The switches must match those of the views written in chunks, or the comparison would measure
  // the settings and not the chunking.
  auto view = TextViewAt(w, h);
  view->SetDynamicColors(true);
  view->SetRegions(true);
  view->SetWordWrap(true);
  view->Write(text);
  screen::SimulationScreen s(w, h);
  view->Draw(s);
  return {view->GetText(false), TextViewScreenText(s)};
}

TEST(TextView, RandomChunkingsEqualOneWrite) {
  // The text mixes what a cut can split: tags, an escaped bracket, two- and three-byte characters
  // and an accent that combines with the letter before it.
  const std::string text =
      "[red]héllo[-] wörld [\"r1\"]中文字[\"\"] [#00ff00]green[[]x\n"
      "second\tline [::b]bold[::-] e\u0301 end\n"
      "[\"r2\"]region[\"\"]\n";
  auto want = TextViewWholeWrite(text, 9, 8);
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    auto view = TextViewAt(9, 8);
    view->SetDynamicColors(true);
    view->SetRegions(true);
    view->SetWordWrap(true);
    size_t at = 0;
    while (at < text.size()) {
      // Sizes are in bytes, so cuts fall inside characters and tags. Zero is allowed too and tests
      // an empty write; the loop still ends, since other sizes move on.
      size_t n = std::uniform_int_distribution<size_t>(0, 6)(rng);
      n = std::min(n, text.size() - at);
      view->Write(std::string_view(text).substr(at, n));
      at += n;
    }
    screen::SimulationScreen s(9, 8);
    view->Draw(s);
    ASSERT_EQ(view->GetText(false), want.first) << round;
    ASSERT_EQ(TextViewScreenText(s), want.second) << round;
  }
}

TEST(TextView, ExtendedIndexEqualsARebuild) {
  // Tags that open and close are separate pieces, so a colour or a region can stay open over
  // several writes.
  const std::vector<std::string> words = {"[red]", "ab ", "中",         "[\"q\"]", "[\"\"]", "\n",
                                          "x, ",   "[-]", "long-word ", "  ",      "é"};
  std::mt19937 rng(11);
  for (int round = 0; round < 100; ++round) {
    // At width 1 even a single wide character, two cells, is too big for a line.
    int w = std::uniform_int_distribution<int>(1, 12)(rng);
    bool wrap = rng() % 4 != 0, word_wrap = rng() % 2 == 0, bar = rng() % 2 == 0;
    auto make = [&] {
      auto view = TextViewAt(w, 4);
      view->SetDynamicColors(true);
      view->SetRegions(true);
      view->SetWrap(wrap);
      view->SetWordWrap(word_wrap);
      // In auto mode no bar is drawn while the lines fit, so it can appear in the middle of a
      // round as text is added.
      if (bar) view->SetScrollBarVisibility(ScrollBarAuto);
      view->Highlight({"q"});
      view->ScrollToEnd();  // both show the last page
      return view;
    };
    auto view = make();
    // One screen serves all steps of a round, while the fresh view gets a new one each time, so a
    // cell left over from an earlier draw counts as a difference.
    screen::SimulationScreen s(w, 4);
    std::string all;
    for (int step = 0; step < 12; ++step) {
      std::string chunk;
      int count = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int i = 0; i < count; ++i) chunk += words[rng() % words.size()];
      all += chunk;
      view->Write(chunk);
      view->Draw(s);
      auto fresh = make();
      fresh->Write(all);
      screen::SimulationScreen t(w, 4);
      fresh->Draw(t);
      // After each chunk the view that grew step by step must equal one that got all the text so
      // far in one write.
      ASSERT_EQ(view->IndexForTesting(), fresh->IndexForTesting()) << round << "/" << step;
      ASSERT_EQ(view->GetBufferSize(), fresh->GetBufferSize()) << round << "/" << step;
      ASSERT_EQ(TextViewScreenText(s), TextViewScreenText(t)) << round << "/" << step;
    }
  }
}

// A view drawn again and again (scrolled, its tags switched off and on)
// shows what a view drawn once with the same settings shows, styles too:
// what a draw keeps of the last one's lines changes nothing.
TEST(TextView, RedrawsShowWhatAFreshViewShows) {
  // Lines with the same letters appear both plain and in red, so reusing the wrong one would show
  // in the styles even where the text agrees.
  const std::string text =
      "[red]same[-]\nsame\nsame\n[\"r\"]region[\"\"] [::b]b[::-]\n\n[red]same[-]\n"
      "[#00ff00]green[-] same\nsame\n[yellow]last[-]\n";
  constexpr int kWidth = 12, kHeight = 4;
  auto make = [&](bool colors, bool regions) {
    auto view = TextViewAt(kWidth, kHeight);
    view->SetDynamicColors(colors);
    view->SetRegions(regions);
    view->SetText(text);
    return view;
  };
  auto view = make(true, true);
  screen::SimulationScreen s(kWidth, kHeight);
  // One setting changes at a time.
  for (auto [colors, regions] : std::vector<std::pair<bool, bool>>{
           {true, true}, {false, true}, {true, true}, {true, false}, {false, false}}) {
    view->SetDynamicColors(colors);
    view->SetRegions(regions);
    // With four rows on screen, most steps keep some lines in view, forwards and backwards. The
    // last one, from 4 to 0, shares none.
    for (int row : {0, 1, 3, 2, 5, 4, 0}) {
      SCOPED_TRACE(::testing::Message() << colors << regions << " row " << row);
      view->ScrollTo(row, 0);
      view->Draw(s);
      auto fresh = make(colors, regions);
      fresh->ScrollTo(row, 0);
      screen::SimulationScreen t(kWidth, kHeight);
      fresh->Draw(t);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          screen::CellContent got = s.GetContent(x, y), want = t.GetContent(x, y);
          ASSERT_EQ(got.main, want.main) << x << "," << y << "\n" << TextViewScreenText(t);
          ASSERT_EQ(got.style, want.style) << x << "," << y;
        }
      }
    }
  }
}

TEST(TextView, ClearWithoutReindexNeverReadsPastTheBuffer) {
  auto view = TextViewAt(5, 3);
  view->SetText("aaaa\nbbbb\ncccc");
  screen::SimulationScreen s(5, 3);
  // This draw is needed first: it builds an index for three lines. With reindexing off, the text
  // then shrinks to one line, and drawing must cope with entries for lines that are gone.
  view->Draw(s);
  view->SetReindexBuffer(false);
  view->SetText("z");
  view->Draw(s);
  EXPECT_EQ(Row(s, 0), "z    ");
}

}  // namespace
}  // namespace grille
