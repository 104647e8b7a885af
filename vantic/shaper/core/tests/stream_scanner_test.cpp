/*
 * Feeds a streamed reply to StreamScanner in pieces and checks which complete elements of its
 * "items" array come out, and when. The tests use two routes: Feed, which takes a chunk and
 * returns the items it completed, and Append followed by Scan, which separates adding text from
 * looking for items. Both keep an unfinished item buffered until later text ends it, and a limit
 * given at construction bounds that wait.
 */
#include "vantic/shaper/core/stream_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vantic::shaper {
namespace {

// Joins the items of all the chunks in order, so the result can be compared without regard to
// which chunk completed which item.
std::vector<std::string> FeedAll(StreamScanner& scanner, const std::vector<std::string>& chunks) {
  std::vector<std::string> items;
  for (const std::string& chunk : chunks) {
    for (std::string& item : MUST(scanner.Feed(chunk))) items.push_back(std::move(item));
  }
  return items;
}

TEST(ShaperStreamScanner, EachItemComesOutWithTheChunkThatCompletesIt) {
  StreamScanner scanner;
  EXPECT_TRUE(MUST(scanner.Feed(R"({"ite)")).empty());
  // The "items" key is cut between this chunk and the one before, so the scanner has to find it
  // across the join.
  EXPECT_TRUE(MUST(scanner.Feed(R"(ms": [{"a":1)")).empty());
  // This chunk ends the first item, holds the whole second one with its nested braces, and opens a
  // third that must stay back.
  EXPECT_EQ(MUST(scanner.Feed(R"(}, {"a":{"b":2}},{"a":3)")),
            (std::vector<std::string>{R"({"a":1})", R"({"a":{"b":2}})"}));
  EXPECT_EQ(MUST(scanner.Feed("}]}")), (std::vector<std::string>{R"({"a":3})"}));
  EXPECT_EQ(scanner.Buffered(), 0u);
}

// The prose around the JSON, "Sure: " and " done", must not disturb the scan wherever the cuts
// fall.
TEST(ShaperStreamScanner, AnySplitOfTheReplyGivesTheSameItems) {
  std::string reply =
      R"(Sure: {"items": [{"n":1,"s":"x"}, {"n":2,"o":{"p":[1,2]}}, {"n":3}]} done)";
  std::vector<std::string> want = {R"({"n":1,"s":"x"})", R"({"n":2,"o":{"p":[1,2]}})",
                                   R"({"n":3})"};
  // The fixed seed makes the 200 splits the same on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> chunks;
    for (size_t at = 0; at < reply.size();) {
      // Gives pieces of 1 to 9 characters. The last may be shorter, because substr stops at the
      // end of the text.
      size_t size = 1 + random() % 9;
      chunks.push_back(reply.substr(at, size));
      at += size;
    }
    StreamScanner scanner;
    std::vector<std::string> got = FeedAll(scanner, chunks);
    std::string joined;
    for (const std::string& chunk : chunks) joined += chunk + "|";
    ASSERT_EQ(got, want) << joined;
  }
}

TEST(ShaperStreamScanner, OneScanAfterSeveralAppendsGivesEveryItemTheyCompleted) {
  StreamScanner scanner;
  scanner.Append(R"({"items": [{"a")");
  scanner.Append(R"(:1},{"b":{"c":2}}, {)");
  scanner.Append(R"("d":3)");
  // A string_view owns no text, so the results are compared before more text is appended.
  std::vector<std::string_view> found;
  MUST(scanner.Scan(&found));
  EXPECT_EQ(found, (std::vector<std::string_view>{R"({"a":1})", R"({"b":{"c":2}})"}));
  EXPECT_EQ(scanner.Buffered(), 6u);  // {"d":3 waits for its end
  found.clear();
  scanner.Append("}]}");
  MUST(scanner.Scan(&found));
  EXPECT_EQ(found, (std::vector<std::string_view>{R"({"d":3})"}));
  EXPECT_EQ(scanner.Buffered(), 0u);
  found.clear();
  MUST(scanner.Scan(&found));  // nothing new
  EXPECT_TRUE(found.empty());
}

TEST(ShaperStreamScanner, AnItemThatNeverEndsHitsTheLimit) {
  StreamScanner scanner(64);
  // Leaves an item open inside a string, so the 100 characters that follow can neither end it nor
  // fit within 64.
  ASSERT_TRUE(scanner.Feed(R"({"items": [{"a":")").ok());
  base::Result<std::vector<std::string>> fed = scanner.Feed(std::string(100, 'x'));
  ASSERT_FALSE(fed.ok());
  EXPECT_TRUE(base::Is(fed.error(), ErrStreamItemTooLarge));
  // The limit holds too while no item array has been found.
  StreamScanner no_marker(64);
  EXPECT_FALSE(no_marker.Feed(std::string(100, 'y')).ok());
}

}  // namespace
}  // namespace vantic::shaper
