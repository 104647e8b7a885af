/*
 * Checks the keyword tables and the functions that look names up in them, then the helpers that
 * turn plain text into string nodes. A lookup ignores case and yields either the lower-case
 * keyword or its position in kReservedKeywordList, and KeywordIs takes that position to tell which
 * sets hold the keyword. The tables are checked against each other first, because the later tests
 * use them to work out expected results. A seeded random test compares the lookups with a slow,
 * plain rule.
 */
#include "vela/velaast/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vela/velaast/text.h"

namespace vela::velaast {
namespace {

std::string KindOf(const NodePtr& n) { return Type(*n); }

TEST(Keywords, TablesHaveTheirSizes) {
  EXPECT_EQ(kSimpleReservedKeywords.size(), 20u);
  EXPECT_EQ(kStyleKeywords.size(), 20u);
  EXPECT_EQ(kCompositeReservedKeywords.size(), 11u);
  // The sets overlap: the three sizes above already add up to 51, more than the 47 distinct
  // keywords. Adding a keyword to one set may therefore leave this total unchanged.
  EXPECT_EQ(kReservedKeywords.size(), 47u);
  EXPECT_EQ(kLabelPositionsArray.size(), 33u);
  EXPECT_EQ(kLabelPositionValues.size(), 33u);
  EXPECT_EQ(kTooltipPositionsArray, kNearConstantsArray);
  EXPECT_EQ(kLabelPositionValues.at("center-center"), LabelPosition::INSIDE_MIDDLE_CENTER);
  EXPECT_EQ(LabelPositionString(LabelPosition::BORDER_LEFT_MIDDLE), "BORDER_LEFT_MIDDLE");
  EXPECT_EQ(LabelPositionString(LabelPosition::kUnset), "");
  // A number with no position behind it gives an empty text, as kUnset does.
  EXPECT_EQ(LabelPositionString(static_cast<LabelPosition>(37)), "");
}

// The numbered list holds the set's keywords, in the set's order.
TEST(Keywords, TheListIsTheSetInOrder) {
  EXPECT_TRUE(std::equal(kReservedKeywordList.begin(), kReservedKeywordList.end(),
                         kReservedKeywords.begin(), kReservedKeywords.end()));
  for (size_t i = 0; i < kReservedKeywordList.size(); ++i) {
    std::string_view k = kReservedKeywordList[i];
    SCOPED_TRACE(k);
    // Both lookups return the position in the list, which is the number KeywordIs expects; a
    // reordered list changes them together.
    EXPECT_EQ(ReservedKeywordIndex(k), static_cast<int>(i));
    EXPECT_EQ(AsciiKeywordIndex(k), static_cast<int>(i));
  }
}

// Each keyword's kind bits name exactly the sets that hold it.
TEST(Keywords, KindsAreTheSetsThatHoldEachKeyword) {
  const std::pair<const KeywordSet*, KeywordKind> sets[] = {
      {&kSimpleReservedKeywords, kSimpleKeyword},
      {&kStyleKeywords, kStyleKeyword},
      {&kReservedKeywordHolders, kHolderKeyword},
      {&kBoardKeywords, kBoardKeyword},
      {&kCompositeReservedKeywords, kCompositeKeyword}};
  // Counts memberships from the list's side. A keyword held by two sets counts twice, just as it
  // does in the sum of the set sizes below, so the two totals differ if a set holds a word that
  // the list lacks.
  size_t members = 0;
  for (size_t i = 0; i < kReservedKeywordList.size(); ++i) {
    SCOPED_TRACE(kReservedKeywordList[i]);
    for (const auto& [set, kind] : sets) {
      bool held = set->count(kReservedKeywordList[i]) != 0;
      members += held ? 1 : 0;
      EXPECT_EQ(KeywordIs(static_cast<int>(i), kind), held);
    }
  }
  size_t sizes = 0;
  for (const auto& [set, kind] : sets) sizes += set->size();
  EXPECT_EQ(members, sizes);  // every member of every set is in the list
  for (KeywordKind kind : {kSimpleKeyword, kStyleKeyword, kBoardKeyword}) {
    // Lookups return -1 for a text that is no keyword. KeywordIs answers false for it, so a
    // lookup's result can be passed straight on.
    EXPECT_FALSE(KeywordIs(-1, kind));
  }
  EXPECT_TRUE(KeywordIs(ReservedKeywordIndex("Steps"), kBoardKeyword));
  EXPECT_TRUE(KeywordIs(ReservedKeywordIndex("fill"), kStyleKeyword));
  EXPECT_FALSE(KeywordIs(ReservedKeywordIndex("fill"), kSimpleKeyword));
  EXPECT_EQ(KeywordIndex(*RawString("LAYERS", true)), ReservedKeywordIndex("layers"));
  // Quoting takes a name out of the keywords: the same text that gave an index unquoted gives -1
  // here.
  auto quoted = MakeNode<DoubleQuotedString>();
  quoted->value.push_back({.string = "layers"});
  EXPECT_EQ(KeywordIndex(*quoted), -1);
}

TEST(Keywords, KeywordOfUnquotedElementsOnly) {
  NodePtr layers = RawString("LAYERS", true);
  EXPECT_EQ(Keyword(*layers), "layers");
  auto quoted = MakeNode<DoubleQuotedString>();
  quoted->value.push_back({.string = "shape"});
  EXPECT_EQ(Keyword(*quoted), "");

  auto key = MakeNode<Key>();
  key->key = MakeNode<KeyPath>();
  key->key->path.push_back(StringBox(layers));
  EXPECT_TRUE(IsBoardNode(MapNodeBox(key)));
  // The path becomes x.LAYERS. A board keyword behind another element does not make the key a
  // board.
  key->key->path.insert(key->key->path.begin(), RawStringBox("x", true));
  EXPECT_FALSE(IsBoardNode(MapNodeBox(key)));
}

// Keyword against the plain rule (lower-case the whole text, look it up)
// over seeded texts made of keywords in any case, their fragments, other
// names and runes that lower-case to ASCII letters.
TEST(Keywords, KeywordAgreesWithLoweringTheWholeText) {
  std::vector<std::string_view> fragments(kReservedKeywords.begin(), kReservedKeywords.end());
  const std::string_view others[] = {"a",
                                     "c0",
                                     "n1",
                                     "-",
                                     "x",
                                     "\xE2\x84\xAA" /* KELVIN SIGN */,
                                     "\xC4\xB0" /* capital I with dot */,
                                     "\xC3\xA9",
                                     "ab",
                                     "3",
                                     "layer",
                                     "sTyle",
                                     "_"};
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    int parts = 1 + static_cast<int>(random() % 3);
    for (int p = 0; p < parts; ++p) {
      if (random() % 2 == 0) {
        std::string_view keyword = fragments[random() % fragments.size()];
        // One time in four the keyword is cut at a random offset, for example "fill" to "ill",
        // which gives near misses; otherwise it is used whole. Joined parts can also spell longer
        // names that are no keyword.
        size_t from = random() % 4 == 0 ? random() % keyword.size() : 0;
        text += keyword.substr(from);
      } else {
        text += others[random() % std::size(others)];
      }
    }
    for (char& c : text) {
      // Raises about a third of the lower-case ASCII letters. The bytes of the multi-byte runes
      // lie outside a to z, so those runes stay intact.
      if (c >= 'a' && c <= 'z' && random() % 3 == 0) c = static_cast<char>(c - 'a' + 'A');
    }
    SCOPED_TRACE(text);
    NodePtr node = RawString(text, true);  // quoted where the text needs it
    std::string lower = ToLower(ScalarStringView(*node));
    // The plain rule needs both conditions: the text must lower to a keyword, and RawString must
    // have left it unquoted. A keyword joined to other text can end up quoted, and then the
    // expected answer is empty.
    std::string want = IsUnquoted(*node) && kReservedKeywords.count(lower) != 0 ? lower : "";
    EXPECT_EQ(Keyword(*node), want);
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered = ToLower(text);
    // Found by a linear scan, independent of the lookup under test; it stays -1 when nothing
    // matches.
    int want_at = -1;
    for (size_t i = 0; i < kReservedKeywordList.size(); ++i) {
      if (kReservedKeywordList[i] == lowered) want_at = static_cast<int>(i);
    }
    EXPECT_EQ(ReservedKeywordIndex(text), want_at);
    // The ASCII lookups are held to the plain rule just for texts with no byte of 0x80 or above.
    // Runes such as the Kelvin sign, which lowers to k, are left to the general lookup.
    if (ascii) {
      EXPECT_EQ(AsciiKeyword(text), kReservedKeywords.count(lowered) != 0 ? lowered : "");
      EXPECT_EQ(AsciiKeywordIndex(text), want_at);
    }
  }
  // A rune that lowers to an ASCII letter makes a keyword of its text.
  EXPECT_EQ(Keyword(*RawString("lin\xE2\x84\xAA", true)), "link");
  // A whole keyword matches in upper case, but one letter more, as in the next line, does not: a
  // matching prefix is not enough.
  EXPECT_EQ(Keyword(*RawString("ELK-LAYER-CONSTRAINT", true)), "elk-layer-constraint");
  EXPECT_EQ(Keyword(*RawString("elk-layer-constraints", true)), "");
  EXPECT_EQ(Keyword(*RawString("3D", true)), "3d");
}

TEST(Keywords, RawStringQuotesOnlyWhenNeeded) {
  struct Case {
    std::string_view text;
    // Chooses the rules for a key or for a value. A dot has a meaning in keys, so "a.b" is quoted
    // there, while "a.b-c" stays unquoted as a value.
    bool key;
    std::string_view kind;
  };
  // Double quotes are the usual choice. Single quotes take over when the text holds a double quote
  // or, in a value, a dollar sign, but the text with both a double quote and a line break goes
  // back to double quotes. NULL and Suspend are quoted as values whatever their case, while true
  // is not.
  for (const Case& c : std::initializer_list<Case>{{"a-b", true, "unquoted string"},
                                                   {"a--b", true, "double quoted string"},
                                                   {"a-", true, "double quoted string"},
                                                   {"a.b", true, "double quoted string"},
                                                   {"a:b", true, "double quoted string"},
                                                   {"f(x)", true, "double quoted string"},
                                                   {"say \"hi\"", true, "single quoted string"},
                                                   {"a b", true, "unquoted string"},
                                                   {"NULL", false, "double quoted string"},
                                                   {"Suspend", false, "double quoted string"},
                                                   {"cost $5", false, "single quoted string"},
                                                   {"a.b-c", false, "unquoted string"},
                                                   {" lead", false, "double quoted string"},
                                                   {"\"q\"\nx", false, "double quoted string"},
                                                   {"true", false, "unquoted string"},
                                                   {"", false, "double quoted string"}}) {
    SCOPED_TRACE(c.text);
    NodePtr node = RawString(c.text, c.key);
    EXPECT_EQ(KindOf(node), c.kind);
    // Whichever quotes were chosen, the text must read back unchanged.
    EXPECT_EQ(ScalarString(*node), c.text);
    EXPECT_EQ(node->range, Range{});
  }
}

TEST(Keywords, UnescapeGivesControlCharactersForTheirLetters) {
  struct Case {
    char32_t escaped, want;
  };
  // Case matters: n gives a line feed, 0x0A, while N stands for itself, as do the other characters
  // without a control code.
  for (const Case& c : std::initializer_list<Case>{{U'a', 0x07},
                                                   {U'b', 0x08},
                                                   {U'f', 0x0C},
                                                   {U'n', 0x0A},
                                                   {U'r', 0x0D},
                                                   {U't', 0x09},
                                                   {U'v', 0x0B},
                                                   {U'"', U'"'},
                                                   {U'\\', U'\\'},
                                                   {U'$', U'$'},
                                                   {U'x', U'x'},
                                                   {U'N', U'N'},
                                                   {0xE9, 0xE9}}) {
    // The cast is needed because C++20 deletes the output of a char32_t to a narrow stream.
    SCOPED_TRACE(static_cast<uint32_t>(c.escaped));
    EXPECT_EQ(Unescape(c.escaped), c.want);
  }
}

TEST(Keywords, MakeKeyPathStringRequotes) {
  auto single = MakeNode<SingleQuotedString>();
  single->value = "x";
  auto path = MakeKeyPathString({single, RawString("a b", false)});
  ASSERT_EQ(path->path.size(), 2u);
  // The single-quoted x comes back unquoted: the elements are rebuilt from their text, and their
  // old quotes are dropped.
  EXPECT_NE(path->path[0].As<UnquotedString>(), nullptr);
  EXPECT_EQ(ScalarString(path->path[1]), "a b");
  EXPECT_NE(path->path[1].As<UnquotedString>(), nullptr);
}

}  // namespace
}  // namespace vela::velaast
