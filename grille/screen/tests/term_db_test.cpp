/*
 * Checks which terminal names LookupTerminal accepts and how the directory of a hashed terminfo
 * tree is named.
 */
#include "grille/screen/term_db.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace grille::screen {
namespace {

TEST(TermDb, KnownTerminalsAreFoundAndMadeUpOrUnsafeNamesAreNot) {
  struct Case {
    std::string name;
    bool found;
  };
  // Names with a slash or backslash, an empty name and one a character over the limit fail with
  // the same error as an unknown terminal, so callers handle one case.
  for (const Case& c : std::initializer_list<Case>{
           {"xterm", true},
           {"xterm-256color", true},
           {"screen", true},
           {"tmux-256color", true},
           {"no-such-terminal", false},
           {"", false},
           {"../x/xterm", false},
           {"x/../../x/xterm", false},
           {"/lib/terminfo/x/xterm", false},
           {"x\\xterm", false},
           {std::string(kMaxTermNameLength + 1, 'x'), false},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<TermInfo> info = LookupTerminal(c.name);
    EXPECT_EQ(info.ok(), c.found);
    if (info.ok()) {
      EXPECT_EQ(info->name, c.name);
      EXPECT_EQ(info->color_mode, ColorMode::k256);
    } else {
      EXPECT_TRUE(Is(info.error(), ErrTermNotFound));
    }
  }
}

TEST(TermDb, HashedDirectoriesAreNamedByTwoHexDigits) {
  struct Case {
    char first;
    const char* dir;
  };
  // The name is the character's code in lower case hex, 'x' being 0x78. A newline keeps its
  // leading zero: "0a", not "a".
  for (const Case& c : std::initializer_list<Case>{
           {'x', "78"}, {'a', "61"}, {'\n', "0a"}, {'\x7e', "7e"}, {'0', "30"}}) {
    EXPECT_EQ(term_db_detail::HashedDirName(c.first), c.dir) << c.first;
  }
}

}  // namespace
}  // namespace grille::screen
