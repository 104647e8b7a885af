/*
 * Checks the gallery's sorting, paging and text helpers on rows built by hand, with no store,
 * server or agent. The sort tests copy a base list, sort the copy in place and compare the
 * resulting ids, so one base list serves every case. The order of the base list matters, because
 * it stands for the store's order and decides how ties come out. The remaining tests pass single
 * values to the paging, last-run and lower-casing helpers.
 */
#include "bot/pagloom/gallery_sort.h"

#include <gtest/gtest.h>

#include "base/timex/rfc3339.h"

namespace bot::pagloom {
namespace {

using db::sqlc::GalleryPageDataPartialsRow;
using db::sqlc::GalleryPagloomsRow;
using db::sqlc::PagloomPageFeedsAllRow;

PagloomPageFeedsAllRow Feed(int64_t id, std::string host, std::optional<std::string> url = {},
                            std::string freq = "1h", std::optional<std::string> last = {}) {
  PagloomPageFeedsAllRow row;
  row.ID = id;
  row.Hostname = std::move(host);
  row.Url = std::move(url);
  row.PageUrl = "https://page/" + std::to_string(id);
  row.Frequency = std::move(freq);
  if (last) row.LastRefresh = MUST(base::ParseRfc3339(*last));
  return row;
}

// Works for any row type with an integer ID, which lets feeds, layouts and partials share it.
std::vector<int64_t> Ids(const auto& rows) {
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.ID);
  return ids;
}

TEST(GallerySort, FeedKeysAreStableInBothDirections) {
  // In the store's order: host name, then id.
  std::vector<PagloomPageFeedsAllRow> store = {
      Feed(1, "a.com", "https://Z", "abc"), Feed(2, "a.com", "", "0", "2025-03-07T09:05:00Z"),
      Feed(3, "B.com", std::nullopt, "90m", "2024-01-01T00:00:00Z"),
      Feed(4, "c.com", "https://y", "1h")};
  struct Case {
    std::string key;
    bool asc;
    std::vector<int64_t> want;
  };
  for (const Case& c : std::vector<Case>{
           {"id", true, {1, 2, 3, 4}},
           {"id", false, {4, 3, 2, 1}},
           {"hostname", false, {4, 3, 1, 2}},  // ties keep id ascending
           {"hostname", true, {1, 2, 3, 4}},
           {"url", true, {2, 3, 4, 1}},   // no own URL: the page's; lower-cased
           {"freq", true, {1, 2, 4, 3}},  // "abc" counts as zero, as "0" does
           {"last", true, {1, 4, 3, 2}},  // never refreshed first
           {"enabled", true, {1, 2, 3, 4}},
           {"title", true, {1, 2, 3, 4}},  // unknown key: the store's order
           {"", false, {1, 2, 3, 4}},
       }) {
    SCOPED_TRACE(c.key + (c.asc ? " asc" : " desc"));
    std::vector<PagloomPageFeedsAllRow> rows = store;
    SortFeeds(rows, c.key, c.asc);
    EXPECT_EQ(Ids(rows), c.want);
  }
}

TEST(GallerySort, SortingTheShownOrderAgainOrFlippedMatchesOneSort) {
  // A refresh sorts the order it showed last; a header click flips it. Both
  // must give what one sort of the store's order gives, ties included.
  std::vector<PagloomPageFeedsAllRow> store = {
      Feed(1, "a.com", "https://Z", "abc"), Feed(2, "a.com", "", "0", "2025-03-07T09:05:00Z"),
      Feed(3, "B.com", std::nullopt, "90m", "2024-01-01T00:00:00Z"),
      Feed(4, "c.com", "https://y", "1h"), Feed(5, "a.com", "https://x", "2h")};
  for (const std::string key : {"id", "hostname", "url", "freq", "last", "enabled"}) {
    for (bool asc : {true, false}) {
      SCOPED_TRACE(key + (asc ? " asc" : " desc"));
      // The second sort starts from the shown order, not from the store's, so this holds only if
      // ties keep the order in which they arrive.
      std::vector<PagloomPageFeedsAllRow> once = store;
      SortFeeds(once, key, asc);
      std::vector<PagloomPageFeedsAllRow> again = once;
      SortFeeds(again, key, asc);
      EXPECT_EQ(Ids(again), Ids(once));
      // Take "hostname" descending: the shown order is 4, 3, 1, 2, 5, and flipping it must give 1,
      // 2, 5, 3, 4. A descending sort made by reversing the ascending one would show 5, 2, 1 for
      // the three a.com rows, and the flip would then keep them reversed.
      std::vector<PagloomPageFeedsAllRow> flipped = store;
      SortFeeds(flipped, key, !asc);
      std::vector<PagloomPageFeedsAllRow> flipped_shown = once;
      SortFeeds(flipped_shown, key, !asc);
      EXPECT_EQ(Ids(flipped_shown), Ids(flipped));
    }
  }
}

TEST(GallerySort, LayoutAndPartialKeys) {
  // The ids 5, 3, 9 are out of order on purpose of the last case: an unknown key must return
  // exactly this order, not one sorted by id.
  std::vector<GalleryPagloomsRow> layouts(3);
  layouts[0] = {.ID = 5,
                .TemplateUrl = "https://t/b",
                .Url = "https://b",
                .Model = "gpt",
                .Enabled = true,
                .Hostname = "a"};
  layouts[1] = {.ID = 3,
                .TemplateUrl = "https://t/a",
                .Url = "https://a",
                .Model = std::nullopt,
                .Enabled = false,
                .Hostname = "a"};
  layouts[2] = {.ID = 9,
                .TemplateUrl = "https://t/c",
                .Url = "https://C",
                .Model = "Claude",
                .Enabled = true,
                .Hostname = "b"};
  struct Case {
    std::string key;
    bool asc;
    std::vector<int64_t> want;
  };
  // A missing model sorts before any name, and "Claude" before "gpt", giving 3, 9, 5. Off sorts
  // before on, so "enabled" ascending starts with 3 and keeps 5 ahead of 9 as given.
  for (const Case& c : std::vector<Case>{{"model", true, {3, 9, 5}},
                                         {"template", false, {9, 5, 3}},
                                         {"url", true, {3, 5, 9}},
                                         {"enabled", true, {3, 5, 9}},
                                         {"nope", true, {5, 3, 9}}}) {
    SCOPED_TRACE(c.key);
    std::vector<GalleryPagloomsRow> rows = layouts;
    SortPaglooms(rows, c.key, c.asc);
    EXPECT_EQ(Ids(rows), c.want);
  }
  std::vector<GalleryPageDataPartialsRow> partials(3);
  partials[0] = {.ID = 7,
                 .Hostname = "x",
                 .Url = "u1",
                 .RssOnly = true,
                 .Model = "m",
                 .Enabled = true,
                 .Queries = 2};
  partials[1] = {.ID = 4,
                 .Hostname = "x",
                 .Url = "u2",
                 .RssOnly = false,
                 .Model = "M",
                 .Enabled = false,
                 .Queries = 0};
  partials[2] = {.ID = 8,
                 .Hostname = "y",
                 .Url = "u0",
                 .RssOnly = false,
                 .Model = "a",
                 .Enabled = true,
                 .Queries = 2};
  // "m" and "M" are equal once lower-cased, so 7 and 4 tie and stay in the given order behind "a",
  // although 4 is the smaller id. In the descending "queries" case 7 and 8 tie at 2 and keep their
  // order too.
  for (const Case& c : std::vector<Case>{{"queries", false, {7, 8, 4}},
                                         {"rss", true, {4, 8, 7}},
                                         {"model", true, {8, 7, 4}},
                                         {"id", false, {8, 7, 4}}}) {
    SCOPED_TRACE(c.key);
    std::vector<GalleryPageDataPartialsRow> rows = partials;
    SortPartials(rows, c.key, c.asc);
    EXPECT_EQ(Ids(rows), c.want);
  }
}

TEST(GallerySort, PagingClampsAndCountsPages) {
  struct Case {
    size_t count;
    int page;
    PageSlice want;
  };
  // A page holds 15 rows, and the slice runs from begin up to but not including end. 40 rows make
  // 3 pages, so page 7 becomes page 3 with rows 30 to 39, while 0 and -2 become page 1. No rows
  // still count as one page, with an empty slice.
  for (const Case& c : std::vector<Case>{{0, 1, {1, 1, 0, 0}},
                                         {15, 1, {1, 1, 0, 15}},
                                         {16, 2, {2, 2, 15, 16}},
                                         {30, 2, {2, 2, 15, 30}},
                                         {40, 7, {3, 3, 30, 40}},
                                         {40, 0, {1, 3, 0, 15}},
                                         {40, -2, {1, 3, 0, 15}}}) {
    SCOPED_TRACE(std::to_string(c.count) + " rows, page " + std::to_string(c.page));
    PageSlice got = Paginate(c.count, c.page);
    EXPECT_EQ(got.page, c.want.page);
    EXPECT_EQ(got.pages, c.want.pages);
    EXPECT_EQ(got.begin, c.want.begin);
    EXPECT_EQ(got.end, c.want.end);
  }
}

TEST(GallerySort, LastRunInTheStoredOffset) {
  struct Case {
    std::optional<std::string> stored;
    std::string want;
  };
  // The Unix epoch reads as "never", just like null. Seconds are cut off, not rounded: 09:05:59
  // shows as 09:05. The time stays in its stored offset; in UTC, 23:30 at -02:00 would already be
  // 01:30 on the next day.
  for (const Case& c : std::vector<Case>{{std::nullopt, "never"},
                                         {"1970-01-01T00:00:00Z", "never"},
                                         {"2025-03-07T09:05:59Z", "2025-03-07 09:05"},
                                         {"2025-03-07T23:30:00-02:00", "2025-03-07 23:30"},
                                         {"2025-03-07T00:10:00+01:00", "2025-03-07 00:10"}}) {
    SCOPED_TRACE(c.stored.value_or("none"));
    EXPECT_EQ(LastRun(Feed(1, "h", {}, "1h", c.stored)), c.want);
  }
}

TEST(GallerySort, LowerTextFoldsUnicodeAndKeepsBadBytes) {
  EXPECT_EQ(LowerText("ÄBC.Com"), "äbc.com");
  // 0xff never occurs in valid UTF-8; it must pass through unchanged while the letter after it is
  // still folded. The literals are split because A and a are hex digits and would otherwise be
  // read as part of the \xff escape.
  EXPECT_EQ(LowerText("\xff"
                      "A"),
            "\xff"
            "a");
}

}  // namespace
}  // namespace bot::pagloom
