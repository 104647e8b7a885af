#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"

namespace vela::layoutgraph {
namespace arena_text_test {  // this file's helpers; a unity batch keeps them apart

// Texts of every length class (empty, short, at and past the quarter block
// a packed text may take, longer than a block, holding zero bytes) read
// back whole after many more were made around them, so none overlaps
// another or a block's end.
TEST(ArenaText, TextsReadBackWholeAndNeverOverlap) {
  std::vector<std::string> texts = {"",
                                    "a",
                                    "x.inner",
                                    "(alice -- alice)[0]",
                                    std::string(4096 / 4 - sizeof(size_t), 'q'),
                                    std::string(4096 / 4 - sizeof(size_t) + 1, 'r'),
                                    std::string(5000, 's'),
                                    std::string("zero\0inside", 11)};
  for (int i = 0; i < 700; ++i)
    texts.push_back(std::string(static_cast<size_t>(i % 37), 'a' + i % 26));
  Arena arena;
  std::vector<ArenaText> made;
  for (const std::string& text : texts) made.push_back(arena.NewText(text));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(made[i].has_value());
    EXPECT_EQ(*made[i], texts[i]);
    EXPECT_EQ(made[i], texts[i]);
  }
}

// No text differs from the empty text; equality is by content, whatever
// arena holds the text.
TEST(ArenaText, AbsentEmptyAndEquality) {
  Arena a;
  Arena b;
  ArenaText none;
  ArenaText empty = a.NewText("");
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(none.value_or("dflt"), "dflt");
  EXPECT_EQ(empty.value_or("dflt"), "");
  EXPECT_FALSE(none == "");
  EXPECT_TRUE(empty == "");
  struct Case {
    ArenaText left, right;
    bool equal;
  };
  for (const Case& c : std::vector<Case>{{none, ArenaText{}, true},
                                         {none, empty, false},
                                         {a.NewText("id"), b.NewText("id"), true},
                                         {a.NewText("id"), a.NewText("ID"), false},
                                         {a.NewText("id"), a.NewText("id "), false}}) {
    EXPECT_EQ(c.left == c.right, c.equal);
    EXPECT_EQ(c.right == c.left, c.equal);
  }
  std::ostringstream shown;
  PrintTo(a.NewText("x.y"), &shown);
  shown << ' ';
  PrintTo(none, &shown);
  EXPECT_EQ(shown.str(), "\"x.y\" (none)");
}

// A copy into another arena is that arena's own bytes and outlives the
// source's arena; none stays none, and the empty text stays present.
TEST(ArenaText, CopiesIntoAnotherArenaAreTheirOwn) {
  Arena target;
  ArenaText copied;
  ArenaText empty;
  {
    auto source = std::make_unique<Arena>();
    ArenaText text = source->NewText("outer.inner, past a short string's buffer");
    copied = target.CopyText(text);
    EXPECT_NE((*copied).data(), (*text).data());
    empty = target.CopyText(source->NewText(""));
    EXPECT_FALSE(target.CopyText(ArenaText()).has_value());
  }
  EXPECT_EQ(copied, "outer.inner, past a short string's buffer");
  EXPECT_TRUE(empty == "");
  Label* label = target.NewLabel("caption");
  EXPECT_EQ(label->Text(), "caption");
  EXPECT_EQ(target.NewLabel()->Text(), "");
}

}  // namespace arena_text_test
}  // namespace vela::layoutgraph
