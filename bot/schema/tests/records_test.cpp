/*
 * Pins down how model replies are decoded and judged, and how requests to the model are encoded.
 * Replies go through DecodeResult, which turns JSON into a result record or fails: malformed text,
 * a value over a limit and a language check without a language are each refused. Records that pass
 * are then asked for their meaning through IsEnglish and Final. The encoding test compares exact
 * JSON text, so field order, key spelling and the omission of empty fields are part of what it
 * fixes.
 */
#include "bot/schema/records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/codec.h"

namespace bot::schema {
namespace records_test {

// The flag for English words is set against the expected answer in each row, which proves that
// only MainLanguage decides. Case is ignored, but the match is on the whole string: "en-US" and "
// en" with its leading space do not count.
TEST(SchemaRecords, IsEnglishTakesOnlyTheThreeNamesOfEnglish) {
  struct Case {
    std::string_view main;
    bool english_words;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{"English", false, true},
                                                   {"EN", false, true},
                                                   {"eng", false, true},
                                                   {"ENGLISH", false, true},
                                                   {"en-US", true, false},
                                                   {"British English", true, false},
                                                   {"", true, false},
                                                   {" en", true, false},
                                                   {"German", true, false}}) {
    SCOPED_TRACE(c.main);
    ResultHushpostChecking r;
    r.MainLanguage = std::string(c.main);
    r.EnglishWords = c.english_words;
    EXPECT_EQ(r.IsEnglish(), c.want);
  }
}

TEST(SchemaRecords, FinalNeedsEveryFinalValueAndCompleted) {
  ContentQuery query;
  query.Name = "title";
  // Completed alone is not enough: with an empty query list the result is not final, and with a
  // query in the list it still needs Completed.
  ResultPagloomIdentifyingContent identified;
  identified.Completed = true;
  EXPECT_FALSE(identified.Final());  // no queries
  identified.ContentQueries = {query};
  EXPECT_TRUE(identified.Final());
  identified.Completed = false;
  EXPECT_FALSE(identified.Final());

  ResultPagloomGeneratingPreview preview;
  preview.NewPageHtml = "<html></html>";
  EXPECT_FALSE(preview.Final());
  preview.Completed = true;
  EXPECT_TRUE(preview.Final());
  // Final is worked out from the current values, so clearing the page turns a finished preview
  // back into an unfinished one.
  preview.NewPageHtml.clear();
  EXPECT_FALSE(preview.Final());

  struct Case {
    std::string html, target, script;
    bool completed, want;
  };
  // The first row has all four values and is final; each later row drops exactly one, so every
  // condition is shown to be needed by itself.
  for (const Case& c : std::initializer_list<Case>{{"<p>", "#main", "f()", true, true},
                                                   {"", "#main", "f()", true, false},
                                                   {"<p>", "", "f()", true, false},
                                                   {"<p>", "#main", "", true, false},
                                                   {"<p>", "#main", "f()", false, false}}) {
    ResultPagloomGeneratingTransformation t;
    t.DynamicPageHtml = c.html;
    t.TargetQuery = c.target;
    t.JsFunc = c.script;
    t.Completed = c.completed;
    EXPECT_EQ(t.Final(), c.want) << c.html << "|" << c.target << "|" << c.script;
  }
}

TEST(SchemaRecords, RequestsLeaveOutEmptyFieldsButRoundsLeft) {
  struct Case {
    std::string got, want;
  };
  // Left at its defaults to show that RoundsLeft is written even when it is 0, while the record's
  // other empty fields disappear.
  ParamsPagloomGeneratingPreview preview;
  ParamsPagloomIdentifyingContent identifying;
  identifying.PageMap = "body";
  identifying.MinQueries = 2;
  ParamsPagloomGeneratingFeed feed;
  ParamsPagloomMergingContent merging;
  // The raw JSON has spaces here and none in the expected text, so raw values are compacted when
  // they are encoded.
  merging.Data = base::RawJson{R"({"a": [1, 2]})"};
  ParamsPagloomGeneratingTransformation transformation;
  transformation.NewContent["#main"] = base::RawJson{R"("<b>")"};
  ContentQuery query;
  query.Name = "title";
  query.Query = "h1";
  query.Score = 9;
  // The script and the id are set on purpose: the expected text for this query lacks both, so
  // neither reaches the model.
  query.JsFunc = "secret()";
  query.Id = 7;
  // Not every record drops its empty fields: the feed parameters and MapParams write theirs in
  // full. MapParams also mixes key styles, "Root" beside "indentSize", and the model has to use
  // the same spelling in its replies.
  for (const Case& c : std::initializer_list<Case>{
           {MUST(base::EncodeJson(preview)), R"({"RoundsLeft":0})"},
           {MUST(base::EncodeJson(ParamsPagloomIdentifyingContent{})), "{}"},
           {MUST(base::EncodeJson(identifying)), R"({"PageMap":"body","MinQueries":2})"},
           {MUST(base::EncodeJson(feed)), R"({"Name":"","Reason":"","InputData":""})"},
           {MUST(base::EncodeJson(merging)), R"({"Data":{"a":[1,2]}})"},
           {MUST(base::EncodeJson(transformation)), R"({"NewContent":{"#main":"\u003cb\u003e"}})"},
           {MUST(base::EncodeJson(ParamsPagloomStructuringContent{})), "{}"},
           {MUST(base::EncodeJson(ParamsHushpostChecking{.Text = "hi"})), R"({"Text":"hi"})"},
           {MUST(base::EncodeJson(query)),
            R"({"Name":"title","Reason":"","Query":"h1","Score":9})"},
           {MUST(base::EncodeJson(PageToolsRet{})), "{}"},
           {MUST(base::EncodeJson(MapParams{})),
            R"({"includeMetrics":false,"includeColors":false,"Root":"","indentSize":0,)"
            R"("maxLevel":0,"maxLines":0})"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
}

// What a reply may set: the scripts, id and usage of a query are ours.
TEST(SchemaRecords, ReplyCannotSetOurOwnFields) {
  // The raw strings need the `j` delimiter because the script text contains a parenthesis followed
  // by a quote, which would end a plain raw string. The extra keys do not make decoding fail; they
  // are dropped and the fields keep their defaults.
  auto got = DecodeResult<ResultPagloomIdentifyingContent>(
      R"j({"ContentQueries":[{"Name":"n","Reason":"r","Query":"article","Score":3,)j"
      R"j("JsFunc":"evil()","JsRssFunc":"x","Id":99,"PromptUsage":{"Model":"m"}}],)j"
      R"j("Completed":true,"PromptUsage":{"Model":"m"}})j");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->ContentQueries.size(), 1u);
  const ContentQuery& q = got->ContentQueries[0];
  EXPECT_EQ(q.Query, "article");
  EXPECT_EQ(q.Score, 3);
  EXPECT_TRUE(q.JsFunc.empty());
  EXPECT_TRUE(q.JsRssFunc.empty());
  EXPECT_EQ(q.Id, 0);
  EXPECT_EQ(q.PromptUsage, nullptr);
  // Usage is ignored at both levels of the reply, on the single query and on the whole result.
  EXPECT_EQ(got->GetPromptUsage(), nullptr);
  EXPECT_TRUE(got->Final());
}

// Each limit takes a value at the limit and refuses one byte (or entry)
// more, naming the field; a refused reply returns nothing.
TEST(SchemaRecords, RepliesOverALimitAreRefused) {
  // Returns a quoted JSON string. The limits count the decoded bytes, so a value at the limit
  // passes although its JSON form is two quotes longer.
  auto text = [](size_t bytes) { return MUST(base::EncodeJson(std::string(bytes, 'x'))); };
  auto list = [](size_t entries, std::string_view entry) {
    std::string out = "[";
    for (size_t i = 0; i < entries; ++i) out += (i ? "," : "") + std::string(entry);
    return out + "]";
  };
  struct Case {
    std::string name;
    // A plain function pointer lets cases for different result types share one table; the lambda
    // stored here captures nothing, so it converts.
    base::Result<void> (*decode)(std::string_view);
    std::string json;
    std::string refused;  // empty: accepted
  };
  std::vector<Case> cases;
  // R appears in none of the parameters and cannot be deduced, which is why the calls below spell
  // out `add.operator()<R>`.
  auto add = [&]<typename R>(std::string name, std::string json, std::string refused) {
    cases.push_back(Case{std::move(name),
                         [](std::string_view j) -> base::Result<void> {
                           // Only success or the error matters here, so the decoded record is
                           // discarded.
                           TRY(DecodeResult<R>(j));
                           return base::Ok();
                         },
                         std::move(json), std::move(refused)});
  };
  const std::string query_obj = R"({"Name":"n","Reason":"r","Query":"q","Score":1})";
  // Each number sits exactly at its maximum; the rows further down go one past it with 17, 65 and
  // 10001.
  const std::string map_ok = R"({"Root":"main","indentSize":16,"maxLevel":64,"maxLines":10000})";
  add.operator()<ResultPagloomStructuringContent>(
      "script at limit", R"({"JsFunc":)" + text(kMaxScriptBytes) + "}", "");
  add.operator()<ResultPagloomStructuringContent>(
      "script over", R"({"JsFunc":)" + text(kMaxScriptBytes + 1) + "}", "JsFunc is 262145 bytes");
  add.operator()<ResultPagloomMergingContent>(
      "merge script over", R"({"JsMergeFunc":)" + text(kMaxScriptBytes + 1) + "}", "JsMergeFunc");
  add.operator()<ResultPagloomGeneratingFeed>(
      "feed script over", R"({"JsRssFunc":)" + text(kMaxScriptBytes + 1) + "}", "JsRssFunc");
  add.operator()<ResultPagloomGeneratingFeed>(
      "feed explanation over",
      R"({"JsRssFunc":"f","Explanation":)" + text(kMaxExplanationBytes + 1) + "}", "Explanation");
  add.operator()<ResultPagloomGeneratingPreview>(
      "page at limit", R"({"NewPageHtml":)" + text(kMaxHtmlBytes) + "}", "");
  add.operator()<ResultPagloomGeneratingPreview>(
      "page over", R"({"NewPageHtml":)" + text(kMaxHtmlBytes + 1) + "}", "NewPageHtml");
  add.operator()<ResultPagloomGeneratingTransformation>(
      "dynamic page over", R"({"DynamicPageHtml":)" + text(kMaxHtmlBytes + 1) + "}",
      "DynamicPageHtml");
  add.operator()<ResultPagloomGeneratingTransformation>(
      "target query over", R"({"TargetQuery":)" + text(kMaxQueryBytes + 1) + "}", "TargetQuery");
  add.operator()<ResultPagloomGeneratingTransformation>(
      "transformation script over", R"({"JsFunc":)" + text(kMaxScriptBytes + 1) + "}", "JsFunc");
  add.operator()<ResultPagloomIdentifyingContent>(
      "queries at limit", R"({"ContentQueries":)" + list(kMaxContentQueries, query_obj) + "}", "");
  // One more than the 200 allowed entries, hence the 201 in the message.
  add.operator()<ResultPagloomIdentifyingContent>(
      "queries over", R"({"ContentQueries":)" + list(kMaxContentQueries + 1, query_obj) + "}",
      "ContentQueries has 201 entries");
  // The first query is fine and the second is too long, so the error must carry the zero-based
  // index 1 and not merely the list's name.
  add.operator()<ResultPagloomIdentifyingContent>(
      "query text over",
      R"({"ContentQueries":[)" + query_obj + R"(,{"Query":)" + text(kMaxQueryBytes + 1) + "}]}",
      "ContentQueries[1].Query");
  add.operator()<ResultPagloomIdentifyingContent>(
      "query name over", R"({"ContentQueries":[{"Name":)" + text(kMaxReplyTextBytes + 1) + "}]}",
      "ContentQueries[0].Name");
  add.operator()<ResultPagloomIdentifyingContent>(
      "tool list over",
      R"({"ToolsPage":{"GetOuterHtml":)" + list(kMaxToolRequests + 1, R"("div")") + "}}",
      "ToolsPage.GetOuterHtml has 101 entries");
  add.operator()<ResultPagloomIdentifyingContent>(
      "tool query over",
      R"({"ToolsPage":{"GetTextContent":["a",)" + text(kMaxQueryBytes + 1) + "]}}",
      "ToolsPage.GetTextContent[1]");
  // Combines the largest permitted number of map requests with the largest permitted values in
  // each of them.
  add.operator()<ResultPagloomGeneratingPreview>(
      "maps at limit", R"({"ToolsNewPage":{"GetMap":)" + list(kMaxToolRequests, map_ok) + "}}", "");
  // The error uses the record's field name, IndentSize, although the JSON key is indentSize.
  add.operator()<ResultPagloomGeneratingPreview>(
      "map indent over", R"({"ToolsOldPage":{"GetMap":[{"Root":"b","indentSize":17}]}})",
      "ToolsOldPage.GetMap[0].IndentSize is 17");
  // The range has a lower end as well, so a negative indent is refused as over a limit.
  add.operator()<ResultPagloomGeneratingPreview>(
      "map indent negative", R"({"ToolsOldPage":{"GetMap":[{"Root":"b","indentSize":-1}]}})",
      "IndentSize is -1");
  add.operator()<ResultPagloomGeneratingTransformation>(
      "map lines over", R"({"ToolsDynamicPage":{"GetMap":[{"Root":"b","maxLines":10001}]}})",
      "ToolsDynamicPage.GetMap[0].MaxLines");
  add.operator()<ResultPagloomGeneratingTransformation>(
      "map depth over", R"({"ToolsPreviewPage":{"GetMap":[{"Root":"b","maxLevel":65}]}})",
      "ToolsPreviewPage.GetMap[0].MaxLevel");
  add.operator()<ResultPagloomGeneratingTransformation>(
      "element query over",
      R"({"ToolsPreviewPage":{"QueryElements":[{"Query":)" + text(kMaxQueryBytes + 1) + "}]}}",
      "ToolsPreviewPage.QueryElements[0].Query");
  add.operator()<ResultHushpostChecking>(
      "language over", R"({"MainLanguage":)" + text(kMaxReplyTextBytes + 1) + "}", "MainLanguage");
  // An empty SecondLanguage is acceptable; an empty MainLanguage is not, as the next test shows.
  add.operator()<ResultHushpostChecking>("plain verdict",
                                         R"({"EnglishWords":true,"Profanities":false,)"
                                         R"("MainLanguage":"en","SecondLanguage":""})",
                                         "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<void> got = c.decode(c.json);
    if (c.refused.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    // The error kind is checked apart from the text, so a reply that fails merely because it is
    // malformed does not pass as one over a limit.
    EXPECT_TRUE(base::Is(got.error(), ErrReplyOverLimit)) << got.error().Message();
    EXPECT_NE(got.error().Message().find(c.refused), std::string::npos) << got.error().Message();
  }
}

// A check that names no main language is no verdict: read as "not
// English", it would mute the post's author.
TEST(SchemaRecords, ALanguageCheckWithoutALanguageIsRefused) {
  struct Case {
    std::string_view json;
    bool refused;
  };
  // "null" and "{}" are valid JSON but leave MainLanguage empty, so they fail as incomplete. A
  // value of only whitespace counts as empty too. Any named language is accepted, English or not.
  for (const Case& c : std::initializer_list<Case>{
           {"{}", true},
           {"null", true},
           {R"({"EnglishWords":false,"Profanities":false})", true},
           {R"({"MainLanguage":""})", true},
           {R"({"MainLanguage":" \n"})", true},
           {R"({"MainLanguage":"German"})", false},
           {R"({"MainLanguage":"en"})", false},
       }) {
    SCOPED_TRACE(c.json);
    base::Result<ResultHushpostChecking> got = DecodeResult<ResultHushpostChecking>(c.json);
    if (!c.refused) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), ErrReplyIncomplete)) << got.error().Message();
    EXPECT_NE(got.error().Message().find("MainLanguage is empty"), std::string::npos);
  }
}

TEST(SchemaRecords, MalformedRepliesFailToDecode) {
  // In order: no text, a cut-off object, a list at the top level, a string for a boolean, an
  // object for a list and a number for an object. Values of the wrong type are refused rather than
  // converted or skipped.
  for (std::string_view json : {"", "{", "[]", R"({"Completed":"yes"})",
                                R"({"ContentQueries":{"Name":"n"}})", R"({"ToolsPage":7})"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(DecodeResult<ResultPagloomIdentifyingContent>(json).ok());
  }
}

}  // namespace records_test
}  // namespace bot::schema
