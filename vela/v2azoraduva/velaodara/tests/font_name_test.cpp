/*
 * Checks that interned names and ids compare, order, hash and print as their text, and that equal
 * texts share storage while a table has room for them. Sharing is observed by comparing the
 * addresses that View().data() returns. FontName uses one table for the whole process, so its
 * tests compare sizes before and after or against the bound, while the InternedTexts tests build
 * small tables of their own and can expect exact counts.
 */
#include "vela/v2azoraduva/velaodara/font_name.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "vela/v2azoraduva/velaodara/asset_id.h"

namespace vela::velaodara {
namespace {

TEST(FontName, BehavesAsItsText) {
  struct Case {
    std::string_view a, b;
  };
  // The pairs cover equal, different, empty and prefix texts. The accented one holds bytes above
  // 0x7f, which must order as string_view orders them, after plain letters.
  for (const Case& c : std::initializer_list<Case>{{"SourceSansPro", "SourceSansPro"},
                                                   {"SourceSansPro", "SourceCodePro"},
                                                   {"bold", "italic"},
                                                   {"", "regular"},
                                                   {"", ""},
                                                   {"r\xc3\xa9gular", "regular"},
                                                   {"a", "ab"}}) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    // One name is made from a string_view and the other from a std::string, so both ways of
    // construction are exercised.
    const FontName a = c.a, b = std::string(c.b);
    EXPECT_EQ(a.View(), c.a);
    EXPECT_EQ(std::string_view(b), c.b);
    EXPECT_EQ(a.str(), std::string(c.a));
    EXPECT_EQ(a.size(), c.a.size());
    EXPECT_EQ(a.empty(), c.a.empty());
    EXPECT_EQ(a == b, c.a == c.b);
    EXPECT_EQ(a == c.b, c.a == c.b);
    EXPECT_EQ(a < b, c.a < c.b);
    EXPECT_EQ(a > b, c.a > c.b);
    EXPECT_EQ(std::hash<FontName>()(a), std::hash<std::string_view>()(c.a));
    std::ostringstream printed;
    printed << a;
    EXPECT_EQ(printed.str(), c.a);
    EXPECT_EQ(base::Sprintf("%s|%q", a, b), base::Sprintf("%s|%q", c.a, c.b));
  }
  EXPECT_TRUE(FontName().empty());
  EXPECT_EQ(FontName(), FontName(""));
  // Inserted as italic then bold, but iteration starts at bold because names order by their text
  // and not by when they were interned.
  std::map<FontName, int, std::less<>> by_name{{"italic", 2}, {"bold", 1}};
  EXPECT_EQ(by_name.begin()->first, "bold");
  ASSERT_TRUE(by_name.contains("italic"));
  EXPECT_EQ(by_name.find("italic")->second, 2);
}

TEST(FontName, ComparingWithATextOrLookingItUpInternsNothing) {
  const FontName bold = "bold";
  // The transparent std::less<> lets contains compare a text directly. With the default comparator
  // the probe would first be converted to a FontName, and unknown names would fill the table.
  std::map<FontName, int, std::less<>> by_name{{bold, 1}, {"italic", 2}};
  // Taken after bold and italic exist, so any later growth comes from the probes below.
  const size_t held = FontName::Table().size();
  struct Case {
    std::string_view probe;
    bool found;
  };
  for (const Case& c : std::initializer_list<Case>{{"bold", true},
                                                   {"a name no font has", false},
                                                   {"", false},
                                                   {"bolder", false},
                                                   {"italic", true}}) {
    SCOPED_TRACE(c.probe);
    const std::string text(c.probe);
    EXPECT_EQ(by_name.contains(c.probe), c.found);
    EXPECT_EQ(by_name.contains(text), c.found);
    EXPECT_EQ(by_name.contains(text.c_str()), c.found);
    EXPECT_EQ(bold == c.probe, c.probe == "bold");
    EXPECT_EQ(bold == text, c.probe == "bold");
    EXPECT_EQ(bold == text.c_str(), c.probe == "bold");
    EXPECT_EQ(c.probe == bold, c.probe == "bold");
    EXPECT_EQ(bold <=> c.probe, std::string_view("bold") <=> c.probe);
    EXPECT_EQ(bold <=> text, std::string_view("bold") <=> c.probe);
    EXPECT_EQ(bold < text.c_str(), std::string_view("bold") < c.probe);
    EXPECT_EQ(c.probe < bold, c.probe < std::string_view("bold"));
    EXPECT_EQ(FontName::Table().size(), held);
  }
}

TEST(FontName, EqualNamesShareOneCopyThatOutlivesThem) {
  std::string_view first;
  {
    // Held by pointer so that the source text can be freed while the name is still in use.
    auto text = std::make_unique<std::string>("FontNameTest");
    FontName a = *text;
    text.reset();  // the name keeps its own copy
    // Joined at run time, so this text starts in a buffer of its own; an equal address below can
    // come only from interning.
    FontName b = std::string("FontName") + "Test";
    FontName copy = a;
    // This view is read after the block ends, which is valid only because the table keeps the text
    // when the names are gone.
    first = a.View();
    EXPECT_EQ(b.View().data(), first.data());
    EXPECT_EQ(copy.View().data(), first.data());
    EXPECT_EQ(a, b);
  }
  // Every holder is gone; the process's copy stays.
  EXPECT_EQ(first, "FontNameTest");
  EXPECT_EQ(FontName("FontNameTest").View().data(), first.data());
  EXPECT_LE(FontName::Table().size(), kMaxInternedFontNames);
}

TEST(FontName, LongNamesAreCountedCopiesEqualToTheirText) {
  const std::string longest(kMaxInternedFontNameBytes, 'n');
  const std::string longer(kMaxInternedFontNameBytes + 1, 'n');
  // The length limit is inclusive: a name of exactly kMaxInternedFontNameBytes is still shared.
  EXPECT_EQ(FontName(longest).View().data(), FontName(longest).View().data());
  // Both stay alive during the address check, so the allocator cannot give the second copy the
  // first one's address.
  const FontName a = longer, b = longer;
  EXPECT_NE(a.View().data(), b.View().data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, longer);
  EXPECT_NE(a, FontName(longest));
  EXPECT_LT(FontName(longest), a);
  const FontName copy = a;
  EXPECT_EQ(copy.View().data(), a.View().data());  // a copy counts, it does not copy
}

TEST(InternedTexts, HoldsAtMostItsBoundAndHandsOutCountedCopiesPast) {
  // Room for three texts of at most 8 bytes each.
  InternedTexts table(3, 8);
  const AssetID a = table.Intern("alpha"), b = table.Intern("beta");
  EXPECT_TRUE(table.Intern("").empty());
  EXPECT_EQ(table.Intern("alpha").View().data(), a.View().data());
  // Too long for the table, though it has room.
  const std::string long_text = "ninebytes";
  EXPECT_NE(table.Intern(long_text).View().data(), table.Intern(long_text).View().data());
  EXPECT_EQ(table.Intern(long_text), long_text);
  // Still two: the empty text, the repeated alpha and the nine-byte text took no slot.
  EXPECT_EQ(table.size(), 2u);
  const AssetID c = table.Intern("gamma");
  EXPECT_EQ(table.size(), 3u);
  // Full: texts held are still the one copy, new ones are counted copies.
  EXPECT_EQ(table.Intern("gamma").View().data(), c.View().data());
  EXPECT_EQ(table.Intern("beta").View().data(), b.View().data());
  // Kept in variables so both copies of delta exist at once and their addresses must differ.
  AssetID past = table.Intern("delta");
  AssetID again = table.Intern("delta");
  EXPECT_NE(past.View().data(), again.View().data());
  EXPECT_EQ(past, again);
  EXPECT_EQ(past, "delta");
  EXPECT_EQ(table.size(), 3u);
  // A counted copy is equal, ordered and hashed as an interned one.
  const AssetID counted = "alpha";
  EXPECT_EQ(counted, a);
  EXPECT_FALSE(counted < a || a < counted);
  EXPECT_EQ(std::hash<AssetID>()(counted), std::hash<AssetID>()(a));
  std::set<AssetID> ids{a, b, c, past};
  EXPECT_EQ(ids.size(), 4u);
}

TEST(InternedTexts, ThreadsInterningAtOnceGetOneCopyOfEachText) {
  // More texts than slots: 64 compete for 40, so 24 must end up outside the table whichever thread
  // wins. The 32-byte limit is ample for the longest, such as text63.
  constexpr size_t kThreads = 8, kTexts = 64, kBound = 40;
  InternedTexts table(kBound, 32);
  // Sized before the threads start. Thread t appends to element t alone, so the vectors need no
  // lock.
  std::vector<std::vector<AssetID>> seen(kThreads);
  std::vector<std::vector<FontName>> names(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 4; ++round) {
        for (size_t i = 0; i < kTexts; ++i) {
          // Each thread walks the texts from another start, so that threads
          // race to take in the same texts.
          const size_t k = (i + t * 7) % kTexts;
          const std::string text = "text" + std::to_string(k);
          AssetID id = table.Intern(text);
          EXPECT_EQ(id, text);
          // One round gives one id per thread and text. Keeping these ids alive also stops a freed
          // address from being reused and making two copies look like one.
          if (round == 0) seen[t].push_back(id);
          names[t].push_back(FontName("FontNameThreads" + std::to_string(k)));
        }
      }
    });
  }
  // The results are read without locks, so all threads must have finished first.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table.size(), kBound);
  // Maps a text to the distinct addresses seen for it: one address if the table holds it, eight if
  // each thread got its own copy.
  std::map<std::string, std::set<const char*>> copies;
  for (const std::vector<AssetID>& ids : seen) {
    for (const AssetID& id : ids) copies[id.str()].insert(id.View().data());
  }
  ASSERT_EQ(copies.size(), kTexts);
  size_t interned = 0;
  for (const auto& [text, data] : copies) {
    if (data.size() == 1) ++interned;  // the table's copy, taken by every thread
  }
  // Every text the table took is one copy across threads; the others were
  // counted copies, one per look-up.
  EXPECT_EQ(interned, kBound);
  for (const std::vector<FontName>& list : names) {
    for (const FontName& name : list) {
      // Looking the name up again must give the address the thread saw during the race.
      EXPECT_EQ(name.View().data(), FontName(name.View()).View().data());
    }
  }
}

}  // namespace
}  // namespace vela::velaodara
