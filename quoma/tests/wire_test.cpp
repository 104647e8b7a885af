/*
 * Checks the wire format in both directions by comparing encoders, decoders and hashes with fixed
 * strings and numbers. Most tests walk a table of cases and put the row's input in the failure
 * trace, so one broken row can be told from the rest. Text lengths and positions count UTF-16 code
 * units, not bytes or characters. The tests share no state.
 */
#include "quoma/wire.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "weft/pkg/app/diff.h"

namespace quoma {
namespace {

TEST(Wire, HtmlHashIsFnv1aInShortHex) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "811c9dc5"},
           {"a", "e40c292c"},
           {"foobar", "bf9cf968"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HtmlHash(c.in), c.want);
  }
  // Leading zeros are left out: find a text whose hash starts with a zero nibble.
  for (int i = 0; i < 100000; ++i) {
    // About one 32-bit hash in sixteen starts with a zero nibble, so a short one should turn up
    // within a few dozen numbers. A hash padded with zeros fails on its first character instead.
    std::string text = std::to_string(i);
    std::string hash = HtmlHash(text);
    ASSERT_LE(hash.size(), 8u);
    ASSERT_NE(hash[0], '0') << text;
    if (hash.size() < 8) return;
  }
  FAIL() << "no short hash found";
}

TEST(Wire, Utf16LengthCountsAstralCharactersTwice) {
  struct Case {
    std::string_view in;
    int64_t want;
  };
  // U+1F600 lies above U+FFFF and takes a surrogate pair, so "a😀b" counts 1 + 2 + 1 = 4 although
  // it has three characters and six bytes.
  for (const Case& c : std::initializer_list<Case>{{"", 0},
                                                   {"abc", 3},
                                                   {"é", 1},
                                                   {"→", 1},
                                                   {"😀", 2},
                                                   {"a😀b", 4},
                                                   {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Utf16Length(c.in), c.want);
  }
}

TEST(Wire, BlankIsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in;
    bool want;
  };
  // Blank means that nothing but White_Space occurs, so the empty text passes. A byte that does
  // not decode counts as content.
  for (const Case& c : std::initializer_list<Case>{
           {"", true},
           {" \n\t\r\f\v", true},
           {"\xC2\xA0", true},       // U+00A0
           {"\xE2\x80\xA8", true},   // U+2028
           {"\xE3\x80\x80", true},   // U+3000
           {"\xEF\xBB\xBF", false},  // U+FEFF is no White_Space
           {"\xE2\x80\x8B", false},  // U+200B zero width space
           {" x ", false},
           {"\xFF", false},  // invalid UTF-8
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsBlank(c.in), c.want);
  }
}

TEST(Wire, DomEventDecodingFollowsTheRules) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view type, handler, value;
    int64_t button;
    double client_x;
  };
  // Keys match in upper or lower case, unknown keys are skipped with their whole value, and
  // missing or null fields keep their zero value. A known field of the wrong type fails the whole
  // message: 1.5 is no whole number for button.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"type":"click","handler":"0a1b2c3d","button":0,"clientX":12.5})", true, "click",
            "0a1b2c3d", "", 0, 12.5},
           {R"({"TYPE":"click","HANDLER":"h"})", true, "click", "h", "", 0, 0},
           {R"({"type":"input","value":"hi","extra":{"a":[1,2]}})", true, "input", "", "hi", 0, 0},
           {R"({"type":"x","data":null,"name":null})", true, "x", "", "", 0, 0},
           {R"({"type":"click","value":3})", false, "", "", "", 0, 0},
           {R"({"type":"click","button":1.5})", false, "", "", "", 0, 0},
           {R"({"type":"click","button":"1"})", false, "", "", "", 0, 0},
           {R"({"type":"click","clientX":"1"})", false, "", "", "", 0, 0},
           {R"({"type":"click","button":2})", true, "click", "", "", 2, 0},
           {R"([1,2])", false, "", "", "", 0, 0},
           {R"({"type":)", false, "", "", "", 0, 0},
           {R"("click")", false, "", "", "", 0, 0},
           {"", false, "", "", "", 0, 0},
       }) {
    SCOPED_TRACE(c.in);
    base::Result<DomEvent> event = DecodeDomEvent(c.in);
    ASSERT_EQ(event.ok(), c.ok);
    // A refused message has no event to dereference, so the other columns of such a row are not
    // looked at.
    if (!c.ok) {
      EXPECT_TRUE(base::Is(event.error(), ErrBadMessage));
      continue;
    }
    EXPECT_EQ(event->Type, c.type);
    EXPECT_EQ(event->Handler, c.handler);
    EXPECT_EQ(event->Value, c.value);
    EXPECT_EQ(event->Button, c.button);
    EXPECT_EQ(event->ClientX, c.client_x);
  }
}

TEST(Wire, DeeplyNestedEventIsRefusedBeforeParsing) {
  // The brackets balance, so this is well-formed JSON, and x is an unknown key that would
  // otherwise be skipped. Only the depth is left as a reason to refuse it.
  std::string text =
      R"({"type":"click","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  base::Result<DomEvent> event = DecodeDomEvent(text);
  ASSERT_FALSE(event.ok());
  EXPECT_TRUE(base::Is(event.error(), ErrBadMessage));
}

TEST(Wire, ServerMessagesEscapeForHtmlAndLeaveOutEmptyKeys) {
  EXPECT_EQ(HtmlMessage("<a>&\xE2\x80\xA8"),
            R"({"type":"html","html":"\u003ca\u003e\u0026\u2028"})");
  // The delete has no text key and the insert no len key, since fields left at zero or empty are
  // not written. An empty op list is different: it stays as [].
  EXPECT_EQ(
      DiffMessage({{.op = -1, .pos = 1, .len = 1}, {.op = 1, .pos = 2, .text = "x"}}, "abc"),
      R"({"type":"diff","ops":[{"op":-1,"pos":1,"len":1},{"op":1,"pos":2,"text":"x"}],"hash":"abc"})");
  EXPECT_EQ(DiffMessage({}, "811c9dc5"), R"({"type":"diff","ops":[],"hash":"811c9dc5"})");
  std::vector<weft::app::DiffOp> ops{{.op = "attr", .path = {0, 2}, .name = "class"},
                                     {.op = "text", .value = "<3"}};
  EXPECT_EQ(
      PatchMessage(ops, ""),
      R"({"type":"patch","ops":[{"op":"attr","path":[0,2],"name":"class"},{"op":"text","value":"\u003c3"}]})");
  EXPECT_EQ(PatchMessage({}, "1f"), R"({"type":"patch","ops":[],"hash":"1f"})");
}

TEST(Wire, TextDiffRebuildFollowsTheCursorRule) {
  struct Case {
    std::string_view previous;
    std::vector<TextDiffOp> ops;
    std::string_view want;
  };
  // Positions refer to the previous text, and a delete moves the cursor past what it removed. In
  // the first row a is copied, the delete at 1 skips b, and the insert at 2 lands before c, giving
  // axc.
  for (const Case& c : std::initializer_list<Case>{
           {"abc", {{.op = -1, .pos = 1, .len = 1}, {.op = 1, .pos = 2, .text = "x"}}, "axc"},
           {"", {{.op = 1, .pos = 0, .text = "hello"}}, "hello"},
           {"a😀b", {{.op = -1, .pos = 1, .len = 2}}, "ab"},
           {"a😀b", {{.op = 1, .pos = 3, .text = "!"}}, "a😀!b"},
           {"abc", {}, "abc"},
       }) {
    SCOPED_TRACE(c.previous);
    base::Result<std::string> rebuilt = ApplyTextDiff(c.previous, c.ops);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_EQ(*rebuilt, c.want);
  }
  // A position inside an astral character, or past the end, is refused.
  EXPECT_FALSE(ApplyTextDiff("a😀b", {{.op = -1, .pos = 2, .len = 1}}).ok());
  EXPECT_FALSE(ApplyTextDiff("ab", {{.op = 1, .pos = 5, .text = "x"}}).ok());
}

TEST(Wire, StructureHashCountsNonBlankChildrenFromTheRoot) {
  struct Case {
    std::string_view page, counts;
  };
  // Counts are listed depth first. In the first row the root has two children, as blank text
  // between tags is left out; p has one, its text none and span none, hence 2,1,0,0. Comments do
  // count, as the second row shows.
  for (const Case& c : std::initializer_list<Case>{
           {"<div data-quoma-root>\n  <p>hi</p>\n  <span></span>\n</div>", "2,1,0,0"},
           {"<!DOCTYPE html><html><head></head><body><main data-quoma-root><!--c--><b>x</b> y "
            "</main></body></html>",
            "3,0,1,0,0"},
           {"<div>no root here</div>", ""},
           {"<div data-quoma-root><p>a<p>b</div>", "2,1,0,1,0"},  // the parser closes the first p
           {"<table data-quoma-root><tr><td>1</td></tr></table>", "1,1,1,1,0"},  // tbody is added
           {"<div data-quoma-root>\xC2\xA0</div>", "0"},        // U+00A0 alone is blank
           {"<div data-quoma-root>\xEF\xBB\xBF</div>", "1,0"},  // U+FEFF is not
       }) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(DomCountsHtml(c.page), c.counts);
    // Without a marked root the hash is empty as well, and not the hash of an empty count list.
    EXPECT_EQ(DomHashHtml(c.page), c.counts.empty() ? "" : HtmlHash(c.counts));
  }
}

}  // namespace
}  // namespace quoma
