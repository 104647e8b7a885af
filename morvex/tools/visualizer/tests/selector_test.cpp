/*
 * Checks a small CSS selector language on pugixml documents: parsing, printing, matching and
 * escaping. A selector comes from text through Selector::Parse or from values through
 * Selector::Of; Select gives the matching nodes, and Ids turns them into a string that can be
 * compared. Several tests also print a selector and parse it again, because the printed form has
 * to mean the same as the value it came from. The rest covers refused input, size limits and the
 * matching of class tokens.
 */
#include "morvex/tools/visualizer/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvex::tools::visualizer {
// Failures print the selector's text.
void PrintTo(const Selector& selector, std::ostream* out) { *out << selector.String(); }

namespace {

// Ids of the selected elements, joined by blanks.
std::string Ids(const Selector& selector, const pugi::xml_document& doc) {
  // Keeps the order and any repeats that Select returns, so a node selected twice would show up
  // twice. An element without an id would add nothing but a blank, which is why kDocument gives
  // every element one.
  std::string out;
  for (const pugi::xml_node& node : selector.Select(doc)) {
    if (!out.empty()) out += ' ';
    out += node.attribute("id").value();
  }
  return out;
}

// Ready2 contains Ready, the text of t2 is split by a tspan, and the class list of e1 has outer
// blanks and a tab. The classes of e2 hold characters that have a meaning in selectors; the XML
// parser decodes the &gt;, so the token to match is T_x-->y.
constexpr std::string_view kDocument = R"(<svg id="root">
  <g id="m" class="M_m1 mach">
    <g id="s1" class="state _1"><g id="sh1" class="shape"><rect id="r1"/></g><text id="t1">Ready</text></g>
    <g id="s2" class="state _0"><g id="sh2" class="shape"/><text id="t2">Ready2<tspan id="ts">!</tspan></text></g>
  </g>
  <g id="e1" class=" M_m1	F_Ready T_Ready2 add "><path id="p1"/><text id="t3">add</text></g>
  <g id="e2" class="M_m1 F_a;b}|] T_x--&gt;y rem2"><path id="p2"/></g>
  <text id="t4">Ready</text>
</svg>)";

TEST(Selector, SelectsInDocumentOrderOnce) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(std::string(kDocument).c_str()));
  struct Case {
    std::string_view selector, want;
  };
  // contains looks for a substring in the text of an element and its descendants: Ready also finds
  // t2, and y2! matches across the tspan. A list gives document order with each node once, so
  // g.req, g.add, g.add yields a single e1. Classes match whole: in F_a\3b b the blank ends the
  // hex escape, which gives F_a;b and not the token F_a;b}|]. For g g > g rect the path is m, s1,
  // sh1, r1. Case counts in tags, so G.state finds nothing.
  for (const Case& c :
       std::initializer_list<Case>{{"g > text:contains(Ready)", "t1 t2"},
                                   {"g > text:contains(\"Ready\")", "t1 t2"},
                                   {"text:contains('y2!')", "t2"},
                                   {"g.add, g.rem, g.rem2, g.req", "e1 e2"},
                                   {"g.req, g.add, g.add", "e1"},
                                   {"g.M_m1.F_Ready.T_Ready2.add > path", "p1"},
                                   {"g.M_m1.F_a\\;b\\}\\|\\].T_x--\\>y.rem2 > path", "p2"},
                                   {"g.M_m1.F_a\\3b b > path", ""},
                                   {"svg g text", "t1 t2 t3"},
                                   {"svg > text", "t4"},
                                   {"g g > g rect", "r1"},
                                   {"* > tspan", "ts"},
                                   {"g.state", "s1 s2"},
                                   {"G.state", ""},
                                   {"svg", "root"},
                                   {"  g.mach  >  g.state  ,  path ", "s1 s2 p1 p2"},
                                   {"text:contains('')", "t1 t2 t3 t4"}}) {
    SCOPED_TRACE(c.selector);
    base::Result<Selector> selector = Selector::Parse(c.selector);
    ASSERT_TRUE(selector.ok()) << selector.error().Message();
    EXPECT_EQ(Ids(*selector, doc), c.want);
    // The printed form reads back as the same selector.
    base::Result<Selector> again = Selector::Parse(selector->String());
    ASSERT_TRUE(again.ok()) << selector->String();
    EXPECT_EQ(*again, *selector) << selector->String();
  }
}

TEST(Selector, RefusesWhatItDoesNotRead) {
  // Besides broken syntax, the table holds valid CSS that is not supported here: ids, attribute
  // tests, other pseudo-classes and the ~ and + combinators. A bare digit may not start a class
  // name, not even after a hyphen. An empty contains() is refused although contains('') is
  // allowed, and a raw line break may not stand inside quotes.
  for (std::string_view bad : {"",
                               " ",
                               "g >",
                               "> g",
                               "g,",
                               ",g",
                               "g.",
                               "g..a",
                               "g#id",
                               "g:first-child",
                               "g:contains(",
                               "g:contains()",
                               "g:contains(\"a)",
                               "g:contains(\"a\nb\")",
                               "g[class]",
                               ".1a",
                               ".-1",
                               "g\\",
                               "a ~ b",
                               "a + b"}) {
    SCOPED_TRACE(bad);
    base::Result<Selector> selector = Selector::Parse(bad);
    // The streamed text is evaluated only when the check fails, which is when there is a selector
    // to print.
    ASSERT_FALSE(selector.ok()) << selector->String();
    EXPECT_TRUE(selector.error().Message().starts_with("selector at offset "))
        << selector.error().Message();
  }
  // One byte over the limit, in what would otherwise be a plain tag name.
  EXPECT_FALSE(Selector::Parse(std::string(kMaxSelectorBytes + 1, 'a')).ok());
  // Starts with one compound and adds kMaxSelectorCompounds more, so the chain is one over the
  // limit.
  std::string deep = "a";
  for (size_t i = 0; i < kMaxSelectorCompounds; ++i) deep += " > a";
  EXPECT_FALSE(Selector::Parse(deep).ok());
}

// Names from remote machines, held as values, select their own elements
// only, and print as selectors that read back to the same values.
TEST(Selector, NamesAreValuesNeverSyntax) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(std::string(kDocument).c_str()));
  for (std::string_view name : {"a;b}|]", "x-->y", "Ready, svg", "Ready > path", "#", "1", "-",
                                "-1", "--", "a\nb", "a b", "\"Ready\")", "é", "", "\x01"}) {
    SCOPED_TRACE(name);
    // Built from values without any parsing: a g with two classes, then a child path. The braces
    // of SelectorCompound take the tag, the classes and the contained texts, in that order.
    Selector selector = Selector::Of({SelectorChain::Children(
        {SelectorCompound::Classes("g", {"M_m1", "F_" + std::string(name)}),
         SelectorCompound{"path", {}, {}}})});
    // Only the first name forms a class of kDocument behind F_. x-->y occurs there as well, but
    // behind T_. "Ready, svg" stays one class name with a comma and a blank in it, so it does not
    // act as F_Ready plus a second alternative.
    std::string want = name == "a;b}|]" ? "p2" : "";
    EXPECT_EQ(Ids(selector, doc), want);
    // Uses the same name as the argument of contains, where it is printed by the rules for strings
    // and not by those for identifiers.
    Selector label = Selector::Of({SelectorChain::Children(
        {SelectorCompound{"g", {}, {}}, SelectorCompound{"text", {}, {std::string(name)}}})});
    base::Result<Selector> again = Selector::Parse(label.String());
    ASSERT_TRUE(again.ok()) << label.String();
    EXPECT_EQ(*again, label) << label.String();
    if (!name.empty()) {
      base::Result<Selector> printed = Selector::Parse(selector.String());
      ASSERT_TRUE(printed.ok()) << selector.String();
      EXPECT_EQ(*printed, selector) << selector.String();
    }
  }
}

// Found by the fuzz target: an escaped NUL reads as U+FFFD, as CSS reads
// every NUL, so the printed form reads back the same.
TEST(Selector, EscapedNulReadsAsReplacementCharacter) {
  // The length has to be given, since a string_view made from the bare literal would end before
  // the first NUL, after two bytes. The 20 bytes hold one NUL behind a backslash and a plain one
  // inside the quotes.
  base::Result<Selector> selector =
      Selector::Parse(std::string_view("a\\\0b.c:contains('\0')", 20));
  ASSERT_TRUE(selector.ok()) << selector.error().Message();
  // The literal is split because \xBD directly followed by b would be read as one longer hex
  // escape.
  EXPECT_EQ(selector->Chains()[0].compounds[0].tag,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(selector->Chains()[0].compounds[0].contains[0], "\xEF\xBF\xBD");
  EXPECT_EQ(MUST(Selector::Parse(selector->String())), *selector);
}

TEST(Selector, EscapesIdentifiers) {
  struct Case {
    std::string_view in, want;
  };
  // A blank closes each hex escape, because the next character may be a hex digit too: 1a becomes
  // \31 a, and without the blank it would read as the single code 31a. A digit is escaped at the
  // start and after a leading hyphen. A lone hyphen is escaped, two leading ones are not.
  for (const Case& c : std::initializer_list<Case>{{"abc", "abc"},
                                                   {"1a", "\\31 a"},
                                                   {"-1", "-\\31 "},
                                                   {"-", "\\-"},
                                                   {"--x", "--x"},
                                                   {"a b", "a\\ b"},
                                                   {"a\nb", "a\\a b"},
                                                   {"x-->y", "x--\\>y"},
                                                   {"é_", "é_"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeCssIdent(c.in), c.want);
  }
  // Quote and backslash get a backslash, and the line break becomes \a with a blank, which keeps
  // the following d from being read as part of the code.
  EXPECT_EQ(QuoteCssString("a\"b\\c\nd"), "\"a\\\"b\\\\c\\a d\"");
}

// Tokens are split at blanks, tabs and line breaks and compared whole, so a is not found in ab. A
// token that is empty or has a blank in it does not match, even if the class text is equal to it.
TEST(Selector, ClassTokens) {
  EXPECT_TRUE(HasClassToken(" a\tb\nc ", "b"));
  EXPECT_TRUE(HasClassToken("a", "a"));
  EXPECT_FALSE(HasClassToken("ab", "a"));
  EXPECT_FALSE(HasClassToken("a b", "a b"));
  EXPECT_FALSE(HasClassToken("", ""));
}

TEST(Selector, DeepDocumentsAndLongChainsStayCheap) {
  // 2,000 nested elements and a chain of descendant combinators: each
  // ancestor is tried once per compound.
  std::string xml;
  for (int i = 0; i < 2000; ++i) xml += "<a>";
  xml += "<b/>";
  for (int i = 0; i < 2000; ++i) xml += "</a>";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  std::string text;
  // Adds one compound less than the limit, and the final b fills it exactly.
  for (size_t i = 0; i + 1 < kMaxSelectorCompounds; ++i) text += "a.x ";
  text += "b";
  base::Result<Selector> selector = Selector::Parse(text);
  ASSERT_TRUE(selector.ok()) << selector.error().Message();
  // The b is there, but no a has the class x, so the chain cannot be completed.
  EXPECT_TRUE(selector->Select(doc).empty());
  // Here the chain fits in a great many ways, yet the single b comes back once.
  EXPECT_EQ(MUST(Selector::Parse("a a a a b")).Select(doc).size(), 1u);
}

}  // namespace
}  // namespace morvex::tools::visualizer
