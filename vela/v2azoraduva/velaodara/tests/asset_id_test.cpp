/*
 * Checks that an AssetID can stand in for the string it was made from: equality, order, hash and
 * formatted output are each compared with the same operation on std::string. The later tests turn
 * to storage, using the data pointer of View() to tell shared text from a separate copy. Counted
 * ids share a text through copying, while interned ones share it by content and leave it readable
 * after the ids are gone. The last test copies and drops both kinds on several threads at once.
 */
#include "vela/v2azoraduva/velaodara/asset_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/format/format.h"

namespace vela::velaodara {
namespace {

TEST(AssetID, BehavesAsItsText) {
  const std::string font = "font:SourceSansPro:regular";
  AssetID id = font;
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.size(), font.size());
  EXPECT_EQ(id.View(), font);
  EXPECT_EQ(id.str(), font);
  EXPECT_EQ(id, font);
  EXPECT_EQ(id, "font:SourceSansPro:regular");
  EXPECT_EQ(id, AssetID("font:SourceSansPro:regular"));
  EXPECT_NE(id, AssetID("font:SourceSansPro:bold"));
  // One byte shorter than the id, so a comparison that stopped at the end of the shorter text
  // would wrongly call them equal.
  EXPECT_NE(id, "font:SourceSansPro:regula");
  EXPECT_TRUE(id.starts_with("font:"));
  EXPECT_EQ(id + ":content", font + ":content");
  std::ostringstream printed;
  printed << id;
  EXPECT_EQ(printed.str(), font);
  EXPECT_EQ(base::Sprintf("%s|%v|%q", id, id, id), font + "|" + font + "|" + font);
  EXPECT_EQ(base::Errorf("asset %s", id).Message(), "asset " + font);
  // An argument the template has no directive for is shown as a string.
  EXPECT_EQ(base::Sprintf("x", id), base::Sprintf("x", font));
  EXPECT_EQ(base::Sprint(1, id, 2), base::Sprint(1, font, 2));
  EXPECT_EQ(std::hash<AssetID>()(id), std::hash<std::string>()(font));
}

TEST(AssetID, EmptyTextIsTheEmptyID) {
  AssetID none;
  AssetID blank = "";
  // A default string_view has a null data pointer, so this covers construction from null with
  // length zero, unlike the non-null "" above.
  AssetID from_view = std::string_view();
  // Pointers are used because a list of AssetID values would hold copies, and the checks would
  // then miss the objects built above.
  for (const AssetID* id : {&none, &blank, &from_view}) {
    EXPECT_TRUE(id->empty());
    EXPECT_EQ(id->size(), 0u);
    EXPECT_EQ(id->View(), "");
    EXPECT_EQ(*id, none);
    EXPECT_EQ(*id, "");
    EXPECT_EQ(std::hash<AssetID>()(*id), std::hash<std::string>()(""));
  }
  EXPECT_NE(none, AssetID("a"));
  EXPECT_LT(none, AssetID("a"));
}

TEST(AssetID, OrdersByBytesAsStringsDo) {
  // High bytes sort after ASCII, a prefix before its extensions.
  std::vector<std::string> texts{"b", "a", "ab", "\xc3\xa9", "A", "a\x01", "", "font:x", "\xff"};
  std::vector<AssetID> ids(texts.begin(), texts.end());
  std::sort(texts.begin(), texts.end());
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), texts.size());
  // The expected order is "", "A", "a", "a\x01", "ab", "b", "font:x", "\xc3\xa9", "\xff";
  // comparing bytes as signed char would put the last two before "A".
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], texts[i]) << i;
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      EXPECT_EQ(AssetID(a) < AssetID(b), a < b) << a << " " << b;
      EXPECT_EQ(AssetID(a) == AssetID(b), a == b) << a << " " << b;
    }
  }
  std::map<AssetID, int> by_id{{"image:2", 2}, {"image:1", 1}, {"font:a", 0}};
  EXPECT_EQ(by_id.begin()->first, "font:a");
  EXPECT_EQ(by_id.at("image:2"), 2);
  std::unordered_map<AssetID, int> hashed{{"image:1", 1}};
  EXPECT_EQ(hashed.count(AssetID("image:1")), 1u);
  EXPECT_EQ(hashed.count(AssetID("image:2")), 0u);
}

TEST(AssetID, CopiesShareOneTextAndOutliveTheOriginal) {
  auto text = std::make_unique<std::string>("font:fallback:" + std::string(64, 'a'));
  AssetID id(*text);
  text.reset();  // the id keeps its own copy
  AssetID copy = id;
  AssetID assigned;
  assigned = copy;
  // Equal pointers, not just equal text, show that copying did not duplicate the bytes.
  EXPECT_EQ(copy.View().data(), id.View().data());
  EXPECT_EQ(assigned.View().data(), id.View().data());
  AssetID moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from id is empty
  id = AssetID();
  const AssetID& alias = assigned;
  assigned = alias;  // assigning an id to itself keeps the text
  EXPECT_EQ(moved, "font:fallback:" + std::string(64, 'a'));
  EXPECT_EQ(assigned, moved);
  // Both sides already hold the same text here, so the target's old reference goes while the text
  // must survive through the incoming one.
  moved = std::move(assigned);
  EXPECT_EQ(moved.View().substr(0, 14), "font:fallback:");
}

TEST(AssetID, InternedTextsAreOneCopyEqualToCountedOnes) {
  std::string_view first_view;
  {
    AssetID a = AssetID::Interned("font:Test:interned");
    // Joined at run time, so the argument lies at another address than the literal above and only
    // a lookup by content can give the same pointer.
    AssetID b = AssetID::Interned(std::string("font:Test:") + "interned");
    AssetID counted = "font:Test:interned";
    first_view = a.View();
    EXPECT_EQ(b.View().data(), first_view.data());
    EXPECT_NE(counted.View().data(), first_view.data());
    EXPECT_EQ(a, counted);
    EXPECT_EQ(counted, b);
    // Neither sorts before the other, which is what lets the map below find a counted key by an
    // interned one.
    EXPECT_FALSE(a < counted || counted < a);
    EXPECT_EQ(std::hash<AssetID>()(a), std::hash<AssetID>()(counted));
    std::map<AssetID, int> by_id{{counted, 1}};
    EXPECT_EQ(by_id.count(a), 1u);
    AssetID other = AssetID::Interned("font:Test:other");
    EXPECT_NE(a, other);
    EXPECT_TRUE(AssetID::Interned("").empty());
  }
  // Every holder is gone; the text stays.
  EXPECT_EQ(first_view, "font:Test:interned");
  EXPECT_EQ(AssetID::Interned("font:Test:interned").View().data(), first_view.data());
}

TEST(AssetID, IsCopiedAndReleasedOnManyThreads) {
  const AssetID shared = "image:" + std::string(40, 'f');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([shared, t] {
      std::vector<AssetID> copies;
      // Eight threads intern just two texts, so four of them compete for each.
      const AssetID interned = AssetID::Interned("font:Test:thread" + std::to_string(t % 2));
      for (int i = 0; i < 1000; ++i) copies.push_back(i % 3 == 0 ? interned : shared);
      for (int i = 0; i < 1000; i += 2) copies[i] = AssetID();
      // Odd slots survive the clearing: 1 is not a multiple of 3 and holds the shared id, while 3
      // is and holds the interned one.
      EXPECT_EQ(copies[1], shared);
      EXPECT_EQ(copies[3], interned);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared, "image:" + std::string(40, 'f'));
}

}  // namespace
}  // namespace vela::velaodara
