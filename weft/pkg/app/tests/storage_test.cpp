/*
 * Exercises the in-memory store by writing values with Set and reading them back with Get, which
 * decodes the stored JSON into the caller's variable. Each test builds its own MemoryStorage, so
 * no entries carry over from one test to the next.
 */
#include "weft/pkg/app/storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace weft::app {
namespace {

struct User {
  std::string name;
  std::vector<std::string> tags;
  LARIMO_RECORD(User, "app.User", LARIMO_FIELD(name), LARIMO_FIELD(tags))
};

TEST(MemoryStorage, ValuesRoundTripThroughJsonAsFreshCopies) {
  MemoryStorage storage;
  User user{"ada", {"a"}};
  ASSERT_TRUE(storage.Set("/user", user).ok());
  User first, second;
  ASSERT_TRUE(storage.Get("/user", &first).ok());
  // Changing the first result must not reach the store: if Get shared its data, the second read
  // would show two tags instead of one.
  first.tags.push_back("changed");
  ASSERT_TRUE(storage.Get("/user", &second).ok());
  EXPECT_EQ(second.name, "ada");
  EXPECT_EQ(second.tags, std::vector<std::string>{"a"});
  EXPECT_EQ(**storage.GetJson("/user"), R"({"name":"ada","tags":["a"]})");
}

TEST(MemoryStorage, MissingKeyLeavesTheReceiverWithoutError) {
  MemoryStorage storage;
  // Starts away from zero so that an untouched receiver can be told from one that was reset.
  int value = 5;
  EXPECT_TRUE(storage.Get("missing", &value).ok());
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(storage.Contains("missing"));
}

TEST(MemoryStorage, UnencodableValueFailsAndKeepsTheEarlierValue) {
  MemoryStorage storage;
  ASSERT_TRUE(storage.Set("x", 1.0).ok());
  // JSON has no form for NaN, so encoding has to fail before the stored 1.0 is replaced.
  EXPECT_FALSE(storage.Set("x", std::nan("")).ok());
  double value = 0;
  ASSERT_TRUE(storage.Get("x", &value).ok());
  EXPECT_EQ(value, 1.0);
}

TEST(MemoryStorage, DecodingIntoAnotherTypeFails) {
  MemoryStorage storage;
  ASSERT_TRUE(storage.Set("x", std::string("text")).ok());
  int value = 3;
  EXPECT_FALSE(storage.Get("x", &value).ok());
  double number = 0;
  ASSERT_TRUE(storage.Set("n", 42).ok());
  EXPECT_TRUE(storage.Get("n", &number).ok());  // an integer decodes into a float
  EXPECT_EQ(number, 42);
}

TEST(MemoryStorage, LenDelClearAndForEachThatDeletes) {
  MemoryStorage storage;
  for (std::string key : {"a", "b", "c"}) ASSERT_TRUE(storage.Set(key, key).ok());
  EXPECT_EQ(storage.Len(), 3u);
  storage.Del("b");
  EXPECT_EQ(storage.Len(), 2u);
  std::set<std::string> seen;
  storage.ForEach([&](const std::string& key) {
    seen.insert(key);
    // Each visit removes the entry being visited, yet both remaining keys must still be reached.
    storage.Del(key);  // the walk may change entries
  });
  EXPECT_EQ(seen, (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(storage.Len(), 0u);
  ASSERT_TRUE(storage.Set("d", 1).ok());
  storage.Clear();
  EXPECT_EQ(storage.Len(), 0u);
}

}  // namespace
}  // namespace weft::app
