#include <gtest/gtest.h>

#include "bot/db/sqlc/queries.h"
#include "bot/db/tests/test_store.h"

namespace bot::db::sqlc {
namespace layout_queries_test {

using testing::ExpectNoRows;
using testing::Ids;
using testing::kCtx;
using testing::Sqlite3;
using testing::Start;
using testing::TestStore;

constexpr std::string_view kPages = R"sql(
INSERT INTO pagloom_page_data (id, hostname, disqualifying_queries, url, model)
VALUES (1, 'b.example', '', 'https://b/', 'm'), (2, 'a.example', '', 'https://a/', 'm');
)sql";

// Layouts: 10 complete; 11 without a target query; 12 disabled; 13 without
// html; 14 complete and newest; 20 of page 2.
constexpr std::string_view kLayouts = R"sql(
INSERT INTO paglooms (id, page_data_id, enabled, template_url, html, target_query, js_func,
                      js_func_html, url, gen_data, name, model)
VALUES (10, 1, true, 't1', '<p>', '#main', 'g', 'h', 'u', '{}', NULL, 'm'),
       (11, 1, true, 't1', '<p>', '', 'g', 'h', 'u', '{}', NULL, 'm'),
       (12, 1, false, 't1', '<p>', '#main', 'g', 'h', 'u', '{}', 'named', NULL),
       (13, 1, true, 't1', '', '#main', 'g', 'h', 'u', '{}', NULL, 'm'),
       (14, 1, true, 't2', '<p>', 'article', 'g', 'h', 'u', '{}', NULL, 'm'),
       (20, 2, true, 't1', '<p>', '#main', 'g', 'h', 'u2', '{}', NULL, 'm');
)sql";

TEST(LayoutQueries, SelectCompleteEnabledLayoutsAndTheGallery) {
  TestStore store;
  store.Run(kPages);
  store.Run(kLayouts);
  Queries& q = store.q();
  EXPECT_EQ(Ids(MUST(q.FullPagloomsByPageDataID(kCtx, 1))), (std::vector<int64_t>{14, 10}));
  EXPECT_EQ(MUST(q.PagloomByID(kCtx, 10)), (Pagloom{.ID = 10,
                                                    .PageDataID = 1,
                                                    .Enabled = true,
                                                    .TemplateUrl = "t1",
                                                    .Html = "<p>",
                                                    .TargetQuery = "#main",
                                                    .JsFunc = "g",
                                                    .JsFuncHtml = "h",
                                                    .Url = "u",
                                                    .GenData = "{}",
                                                    .Model = "m"}));
  ExpectNoRows(q.PagloomByID(kCtx, 12));
  ExpectNoRows(q.PagloomByID(kCtx, 99));
  // By host, then newest first; disabled layouts too.
  std::vector<GalleryPagloomsRow> gallery = MUST(q.GalleryPaglooms(kCtx));
  EXPECT_EQ(Ids(gallery), (std::vector<int64_t>{20, 14, 13, 12, 11, 10}));
  EXPECT_EQ(gallery[3], (GalleryPagloomsRow{.ID = 12,
                                            .PageDataID = 1,
                                            .Name = "named",
                                            .TemplateUrl = "t1",
                                            .Url = "u",
                                            .Enabled = false,
                                            .Hostname = "b.example"}));
}

TEST(LayoutQueries, AddTogglesAndDeletes) {
  TestStore store;
  store.Run(kPages);
  Queries& q = store.q();
  int64_t id = MUST(q.AddPagloom(kCtx, {.PageDataID = 2,
                                        .TemplateUrl = "t",
                                        .Html = "<html>",
                                        .TargetQuery = "#c",
                                        .JsFunc = "function generate(c) {}",
                                        .JsFuncHtml = "<div>",
                                        .GenData = "{\"a\":{}}",
                                        .Model = "m",
                                        .Explanation = "why",
                                        .Url = "https://a/1"}));
  Pagloom row = MUST(q.PagloomByID(kCtx, id));
  EXPECT_TRUE(row.Enabled);
  EXPECT_FALSE(row.Name.has_value());
  EXPECT_FALSE(row.UserComment.has_value());
  EXPECT_EQ(row.Explanation, "why");
  MUST(q.TogglePagloomEnabled(kCtx, id));
  ExpectNoRows(q.PagloomByID(kCtx, id));
  MUST(q.SetAllPagloomsEnabled(kCtx, true));
  EXPECT_TRUE(MUST(q.PagloomByID(kCtx, id)).Enabled);
  int64_t other = MUST(q.AddPagloom(kCtx, {.PageDataID = 1, .Url = "u"}));
  MUST(q.DeletePagloomsByPageDataID(kCtx, 2));
  EXPECT_EQ(Ids(MUST(q.GalleryPaglooms(kCtx))), (std::vector<int64_t>{other}));
  MUST(q.DeletePagloom(kCtx, other));
  EXPECT_TRUE(MUST(q.GalleryPaglooms(kCtx)).empty());
}

TEST(LayoutQueries, GalleryLeavesOutLayoutsWhosePageIsGone) {
  TestStore store(Start::kMigration);  // declares no references, so orphans can exist
  store.Run(kPages);
  store.Run(kLayouts);
  MUST(store.q().DeletePagloomPageData(kCtx, 2));
  EXPECT_EQ(Ids(MUST(store.q().GalleryPaglooms(kCtx))), (std::vector<int64_t>{14, 13, 12, 11, 10}));
}

// Previews: page 1 has 30 (t1), 31 (t1), 32 (t2, disabled), 33 (t2);
// page 2 has 40, 41, 42 on host a.example, template t1, and 43 disabled
// alone on (a.example, t3).
constexpr std::string_view kPreviews = R"sql(
INSERT INTO pagloom_previews (id, page_data_id, html, template_url, enabled, hostname, url,
                              explanation, gen_data, user_comment, model)
VALUES (30, 1, '<a>', 't1', true, 'b.example', 'https://b/', 'e', '{}', NULL, 'm'),
       (31, 1, '<b>', 't1', true, 'b.example', 'https://b/', 'e', '{}', NULL, 'm'),
       (32, 1, '<c>', 't2', false, 'b.example', 'https://b/', 'e', '{}', NULL, 'm'),
       (33, 1, '<d>', 't2', true, 'b.example', 'https://b/', NULL, NULL, NULL, NULL),
       (40, 2, '<e>', 't1', true, 'a.example', 'https://a/', 'e', '{}', NULL, 'm'),
       (41, 2, '<f>', 't1', true, 'a.example', 'https://a/', 'e', '{}', NULL, 'm'),
       (42, 2, '<g>', 't1', true, 'a.example', 'https://a/', 'e', '{}', NULL, 'm'),
       (43, 2, '<h>', 't3', false, 'a.example', 'https://a/', 'e', '{}', NULL, 'm');
)sql";

TEST(PreviewQueries, PickTheOldestOrNewestAsEachQuerySays) {
  TestStore store;
  store.Run(kPages);
  store.Run(kPreviews);
  Queries& q = store.q();
  struct Case {
    std::string_view query;
    base::Result<PagloomPreview> got;
    int64_t want;
  };
  for (Case& c : std::vector<Case>{
           {"LatestPreview is the older", q.LatestPreview(kCtx, 1), 30},
           {"LatestPreviewForTempl is the newer",
            q.LatestPreviewForTempl(kCtx, {.TemplateUrl = "t1", .PageDataID = 1}), 31},
           {"LatestPreviewForTempl skips disabled",
            q.LatestPreviewForTempl(kCtx, {.TemplateUrl = "t2", .PageDataID = 1}), 33},
           {"OldestPreviewHost", q.OldestPreviewHost(kCtx, "a.example"), 40},
           {"OldestPreviewTemplate", q.OldestPreviewTemplate(kCtx, "t2"), 33},
           {"PreviewById", q.PreviewById(kCtx, 41), 41},
       }) {
    SCOPED_TRACE(c.query);
    ASSERT_TRUE(c.got.ok()) << c.got.error().Message();
    EXPECT_EQ(c.got->ID, c.want);
  }
  EXPECT_EQ(MUST(q.PreviewById(kCtx, 33)), (PagloomPreview{.ID = 33,
                                                           .PageDataID = 1,
                                                           .Html = "<d>",
                                                           .TemplateUrl = "t2",
                                                           .Enabled = true,
                                                           .Hostname = "b.example",
                                                           .Url = "https://b/"}));
  ExpectNoRows(q.PreviewById(kCtx, 32));
  ExpectNoRows(q.OldestPreviewTemplate(kCtx, "t3"));
  ExpectNoRows(q.LatestPreviewForTempl(kCtx, {.TemplateUrl = "t1", .PageDataID = 3}));
}

TEST(PreviewQueries, OnePreviewPerHostAndTemplateThenDeletes) {
  TestStore store;
  store.Run(kPages);
  store.Run(kPreviews);
  Queries& q = store.q();
  // (a, t1): three previews, the oldest stands; (a, t3) is all disabled;
  // (b, t1) and (b, t2) follow by host, then template.
  EXPECT_EQ(Ids(MUST(q.PreviewsByHostTemplate(kCtx))), (std::vector<int64_t>{40, 30, 33}));
  MUST(q.DeletePagloomPreviewsByHostTemplate(kCtx, {.Hostname = "a.example", .TemplateUrl = "t1"}));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT group_concat(id) FROM pagloom_previews;"),
            "30,31,32,33,43\n");
  MUST(q.DeletePagloomPreviewsByPageDataID(kCtx, 2));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT group_concat(id) FROM pagloom_previews;"),
            "30,31,32,33\n");
  int64_t added = MUST(q.AddPagloomPreview(kCtx, {.PageDataID = 2,
                                                  .Html = "<p>",
                                                  .TemplateUrl = "t",
                                                  .GenData = "{}",
                                                  .Url = "https://a/",
                                                  .Hostname = "a.example"}));
  PagloomPreview row = MUST(q.PreviewById(kCtx, added));
  EXPECT_TRUE(row.Enabled);
  EXPECT_FALSE(row.UserComment.has_value());
  EXPECT_FALSE(row.Explanation.has_value());
  EXPECT_EQ(row.GenData, "{}");
  MUST(q.DeletePagloomPreviews(kCtx));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT count(*) FROM pagloom_previews;"), "0\n");
}

TEST(PageDataQueries, APageGoesAfterEverythingThatHangsOffIt) {
  TestStore store;  // the seed's references hold
  store.Run(kPages);
  store.Run(kLayouts);
  store.Run(kPreviews);
  store.Run(R"sql(
INSERT INTO pagloom_queries (page_data_id, name, reason, query, score, js_func, url)
VALUES (1, 'n', 'r', 'h1', 1, '', 'u');
INSERT INTO pagloom_page_feeds (id, page_data_id, frequency) VALUES (7, 1, '1h');
INSERT INTO pagloom_query_feeds (pagloom_page_feed_id, pagloom_query_id, content)
VALUES (7, 1, '<feed/>');
)sql");
  Queries& q = store.q();
  base::Result<void> early = q.DeletePagloomPageData(kCtx, 1);
  ASSERT_FALSE(early.ok());
  EXPECT_NE(early.error().Message().find("FOREIGN KEY constraint failed"), std::string::npos);
  MUST(q.DeletePagloomQueryFeedsByPageDataID(kCtx, 1));
  MUST(q.DeletePagloomPageFeedsByPageDataID(kCtx, 1));
  MUST(q.DeletePagloomsByPageDataID(kCtx, 1));
  MUST(q.DeletePagloomPreviewsByPageDataID(kCtx, 1));
  MUST(q.DeletePagloomQueriesByPageDataID(kCtx, 1));
  MUST(q.DeletePagloomPageData(kCtx, 1));
  EXPECT_EQ(Sqlite3(store.path(),
                    "SELECT (SELECT count(*) FROM pagloom_page_data), "
                    "(SELECT count(*) FROM paglooms), (SELECT count(*) FROM pagloom_previews), "
                    "(SELECT count(*) FROM pagloom_queries), "
                    "(SELECT count(*) FROM pagloom_page_feeds), "
                    "(SELECT count(*) FROM pagloom_query_feeds);"),
            "1|1|4|0|0|7\n");
}

}  // namespace layout_queries_test
}  // namespace bot::db::sqlc
