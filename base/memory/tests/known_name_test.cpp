#include "base/memory/known_name.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace base {
namespace known_name_test {

// A set's names: made once, never destroyed.
const std::string* SetNames() {
  static const std::string* const names = new std::string[]{"triangle", "box", ""};
  return names;
}

TEST(KnownName, SharedNamesAreTheSetsCopyThroughCopiesAndMoves) {
  const std::string* names = SetNames();
  KnownName name = KnownName::Shared(&names[0]);
  EXPECT_FALSE(name.IsOwn());
  EXPECT_EQ(&*name, &names[0]);
  KnownName copy = name;
  EXPECT_EQ(&*copy, &names[0]);
  KnownName moved = std::move(copy);
  EXPECT_EQ(&*moved, &names[0]);
  copy = moved;
  EXPECT_EQ(&*copy, &names[0]);
  EXPECT_EQ(*name, "triangle");
}

// An own name is a deep copy: it reads the same once the text it was made
// from and the holder it was copied from are gone.
TEST(KnownName, OwnNamesAreCopiesOfTheirOwn) {
  // Long enough to live outside a string's own buffer.
  auto text = std::make_unique<std::string>("a name no set has, longer than a short string");
  auto first = std::make_unique<KnownName>(KnownName::Own(*text));
  EXPECT_TRUE(first->IsOwn());
  EXPECT_NE((*first)->data(), text->data());
  KnownName copy = *first;
  EXPECT_TRUE(copy.IsOwn());
  EXPECT_NE(copy->data(), (*first)->data());
  KnownName assigned = KnownName::Shared(&SetNames()[1]);
  assigned = *first;
  EXPECT_TRUE(assigned.IsOwn());
  std::string want = *text;
  text.reset();
  first.reset();
  EXPECT_EQ(*copy, want);
  EXPECT_EQ(*assigned, want);
  // Assigning a shared name over an own one drops the own copy, whether
  // the shared one is copied or moved in.
  const KnownName box = KnownName::Shared(&SetNames()[1]);
  KnownName other = copy;
  other = box;
  EXPECT_FALSE(other.IsOwn());
  EXPECT_EQ(&*other, &SetNames()[1]);
  assigned = KnownName::Shared(&SetNames()[1]);
  EXPECT_FALSE(assigned.IsOwn());
  EXPECT_EQ(&*assigned, &SetNames()[1]);
  // An own name over another own one, and over itself.
  KnownName cloud = KnownName::Own("cloud");
  cloud = copy;
  EXPECT_EQ(*cloud, want);
  cloud = *&cloud;
  EXPECT_EQ(*cloud, want);
}

TEST(KnownName, NamesCompareByText) {
  const std::string* names = SetNames();
  struct Case {
    const char* what;
    KnownName a, b;
    bool equal;
  };
  Case cases[] = {
      {"one entry", KnownName::Shared(&names[0]), KnownName::Shared(&names[0]), true},
      {"two entries", KnownName::Shared(&names[0]), KnownName::Shared(&names[1]), false},
      {"own and entry, same text", KnownName::Own("box"), KnownName::Shared(&names[1]), true},
      {"own and entry, other text", KnownName::Own("boxes"), KnownName::Shared(&names[1]), false},
      {"two owns", KnownName::Own("cloud"), KnownName::Own("cloud"), true},
      {"none and the empty entry", KnownName(), KnownName::Shared(&names[2]), true},
      {"none and an empty own", KnownName(), KnownName::Own(""), true},
      {"none and an entry", KnownName(), KnownName::Shared(&names[0]), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a == std::string_view(*c.b), c.equal);
  }
  EXPECT_TRUE(KnownName().empty());
  EXPECT_EQ(*KnownName(), "");
}

}  // namespace known_name_test
}  // namespace base
