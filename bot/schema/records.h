#pragma once
// The records the application's typed prompts exchange with the LLM: the
// Hushpost language check, the six Pagloom page steps, the page tools the
// steps let the LLM call, and the content query that the store and the page
// pipeline share. JSON keys are the field names unless a tag says otherwise;
// `json:"-"` fields stay on our side (the LLM never sees or sets them).
//
//   ResultHushpostChecking verdict = TRY(DecodeResult<ResultHushpostChecking>(reply));
//   if (!verdict.IsEnglish()) ...;
//
// Result records decoded from a reply are checked against the limits below
// (`Validate`): a reply over any of them is refused whole, with an error that
// names the field, before any of it is used or stored.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/json/codec.h"
#include "base/record/record.h"
#include "vantic/shared/atom.h"
#include "vantic/shared/records.h"

namespace bot::schema {

// ---- limits on LLM replies ----
//
// A model that runs away keeps writing one field until its output budget
// ends; the largest budgets today are some 100,000 tokens (under 1 MB of
// text). What follows a reply (the store, the JavaScript engine, the render
// browser, the page tools) gets nothing beyond these sizes.

// Wrapped by every refusal of a reply over a limit.
inline const base::Error& ErrReplyOverLimit = base::Error::Sentinel("LLM reply over a limit");
// Wrapped by the refusal of a reply that leaves out what it was asked for.
inline const base::Error& ErrReplyIncomplete = base::Error::Sentinel("LLM reply incomplete");

// A short text: a name, a reason, a language, a script's last output.
inline constexpr size_t kMaxReplyTextBytes = 16 * 1024;
// An explanation of a step's result.
inline constexpr size_t kMaxExplanationBytes = 64 * 1024;
// One CSS or jQuery query (a content query, a page-tool target).
inline constexpr size_t kMaxQueryBytes = 4 * 1024;
// One generated script (extractor, merge, feed or transformation function).
inline constexpr size_t kMaxScriptBytes = 256 * 1024;
// One generated page, its styles and small images inlined.
inline constexpr size_t kMaxHtmlBytes = 2 * 1024 * 1024;
// Content queries in one identifying result.
inline constexpr size_t kMaxContentQueries = 200;
// Entries of one page-tool request list.
inline constexpr size_t kMaxToolRequests = 100;
// What one DOM-map request may ask for: indentation in spaces per level,
// depth, and lines. Beyond these a map is no use to a model anyway, and the
// indentation alone could ask for gigabytes.
inline constexpr int64_t kMaxMapIndent = 16;
inline constexpr int64_t kMaxMapLevel = 64;
inline constexpr int64_t kMaxMapLines = 10000;

// ---- Hushpost ----

struct ParamsHushpostChecking {
  std::string Text;  // the post, in Markdown
  LARIMO_RECORD(ParamsHushpostChecking, "schema.ParamsHushpostChecking", LARIMO_FIELD(Text))
};

struct ResultHushpostChecking {
  bool EnglishWords = false;
  bool Profanities = false;
  std::string MainLanguage;
  std::string SecondLanguage;

  // Whether the main language is English: "english", "en" or "eng" in any
  // letter case, and nothing else ("en-US" is not).
  bool IsEnglish() const;
  // Refuses a reply without a main language: it is no verdict, and taking
  // it for "not English" would mute the post's author.
  base::Result<void> Validate() const;
  bool operator==(const ResultHushpostChecking&) const = default;
  LARIMO_RECORD(ResultHushpostChecking, "schema.ResultHushpostChecking", LARIMO_FIELD(EnglishWords),
                LARIMO_FIELD(Profanities), LARIMO_FIELD(MainLanguage), LARIMO_FIELD(SecondLanguage))
};

// ---- common parts ----

// First in every Pagloom result: the usage of the call that produced it,
// set by the caller, never by the LLM.
struct ResultCommon : vantic::shared::HasPromptUsage {
  std::shared_ptr<vantic::shared::PromptUsage> PromptUsage;

  std::shared_ptr<vantic::shared::PromptUsage> GetPromptUsage() override { return PromptUsage; }
  LARIMO_RECORD(ResultCommon, "schema.ResultCommon", LARIMO_FIELD(PromptUsage, R"(json:"-")"))
};

// A CSS query that extracts one kind of content from a page. The LLM writes
// the first four fields; the scripts, id and usage are ours and kept with
// the query in the store.
struct ContentQuery {
  std::string Name;
  std::string Reason;
  std::string Query;
  int64_t Score = 0;  // 1 to 10, 10 the most important
  std::string JsFunc;
  std::string JsMergeFunc;
  std::string JsRssFunc;
  std::string JsRssReturn;
  int64_t Id = 0;
  std::shared_ptr<vantic::shared::PromptUsage> PromptUsage;

  base::Result<void> Validate(std::string_view path) const;
  LARIMO_RECORD(ContentQuery, "schema.ContentQuery", LARIMO_FIELD(Name), LARIMO_FIELD(Reason),
                LARIMO_FIELD(Query), LARIMO_FIELD(Score), LARIMO_FIELD(JsFunc, R"(json:"-")"),
                LARIMO_FIELD(JsMergeFunc, R"(json:"-")"), LARIMO_FIELD(JsRssFunc, R"(json:"-")"),
                LARIMO_FIELD(JsRssReturn, R"(json:"-")"), LARIMO_FIELD(Id, R"(json:"-")"),
                LARIMO_FIELD(PromptUsage, R"(json:"-")"))
};

// ---- page tools ----

struct CommonParams {
  bool IncludeMetrics = false;
  bool IncludeColors = false;
  LARIMO_RECORD(CommonParams, "schema.CommonParams",
                LARIMO_FIELD(IncludeMetrics, R"(json:"includeMetrics")"),
                LARIMO_FIELD(IncludeColors, R"(json:"includeColors")"))
};

struct QueryParams : CommonParams {
  std::string Query;
  LARIMO_RECORD(QueryParams, "schema.QueryParams", LARIMO_EMBED(CommonParams), LARIMO_FIELD(Query))
};

struct MapParams : CommonParams {
  std::string Root;
  int64_t IndentSize = 0;
  int64_t MaxLevel = 0;
  int64_t MaxLines = 0;
  LARIMO_RECORD(MapParams, "schema.MapParams", LARIMO_EMBED(CommonParams),
                LARIMO_FIELD(Root, R"(jsonschema:"required")"),
                LARIMO_FIELD(IndentSize, R"(json:"indentSize")"),
                LARIMO_FIELD(MaxLevel, R"(json:"maxLevel")"),
                LARIMO_FIELD(MaxLines, R"(json:"maxLines")"))
};

// The LLM's request to look into a page; each list holds CSS queries.
struct PageToolsReq {
  bool GetAllStyles = false;
  std::vector<std::string> GetTextContent;
  std::vector<std::string> GetComputedStyle;
  std::vector<std::string> GetOuterHtml;
  std::vector<QueryParams> QueryElements;
  std::vector<MapParams> GetMap;

  base::Result<void> Validate(std::string_view path) const;
  LARIMO_RECORD(PageToolsReq, "schema.PageToolsReq", LARIMO_FIELD(GetAllStyles),
                LARIMO_FIELD(GetTextContent), LARIMO_FIELD(GetComputedStyle),
                LARIMO_FIELD(GetOuterHtml), LARIMO_FIELD(QueryElements), LARIMO_FIELD(GetMap))
};

// The answers to a PageToolsReq, sent with the next request; maps are keyed
// by the request's query.
struct PageToolsRet {
  std::string GetAllStyles;
  std::map<std::string, std::string> GetTextContent;
  std::map<std::string, std::string> GetComputedStyle;
  std::map<std::string, std::string> GetOuterHtml;
  std::map<std::string, std::string> QueryElements;
  std::map<std::string, std::string> GetMap;
  LARIMO_RECORD(PageToolsRet, "schema.PageToolsRet",
                LARIMO_FIELD(GetAllStyles, R"(json:",omitempty")"),
                LARIMO_FIELD(GetTextContent, R"(json:",omitempty")"),
                LARIMO_FIELD(GetComputedStyle, R"(json:",omitempty")"),
                LARIMO_FIELD(GetOuterHtml, R"(json:",omitempty")"),
                LARIMO_FIELD(QueryElements, R"(json:",omitempty")"),
                LARIMO_FIELD(GetMap, R"(json:",omitempty")"))
};

// ---- Pagloom: identifying content ----

struct ParamsPagloomIdentifyingContent {
  std::string PageMap;
  std::vector<std::string> Errors;
  int64_t MinQueries = 0;
  int64_t MaxQueries = 0;
  std::vector<ContentQuery> ExistingQueries;
  std::vector<int64_t> RetContentQueriesLen;
  std::optional<PageToolsRet> RetToolsPage;
  LARIMO_RECORD(ParamsPagloomIdentifyingContent, "schema.ParamsPagloomIdentifyingContent",
                LARIMO_FIELD(PageMap, R"(json:",omitempty")"),
                LARIMO_FIELD(Errors, R"(json:",omitempty")"),
                LARIMO_FIELD(MinQueries, R"(json:",omitempty")"),
                LARIMO_FIELD(MaxQueries, R"(json:",omitempty")"),
                LARIMO_FIELD(ExistingQueries, R"(json:",omitempty")"),
                LARIMO_FIELD(RetContentQueriesLen, R"(json:",omitempty")"),
                LARIMO_FIELD(RetToolsPage, R"(json:",omitempty")"))
};

struct ResultPagloomIdentifyingContent : ResultCommon {
  std::vector<ContentQuery> ContentQueries;
  bool Completed = false;
  std::optional<PageToolsReq> ToolsPage;

  // At least one query and Completed.
  bool Final() const;
  base::Result<void> Validate() const;
  LARIMO_RECORD(ResultPagloomIdentifyingContent, "schema.ResultPagloomIdentifyingContent",
                LARIMO_EMBED(ResultCommon), LARIMO_FIELD(ContentQueries, R"(json:",omitempty")"),
                LARIMO_FIELD(Completed), LARIMO_FIELD(ToolsPage, R"(json:",omitempty")"))
};

// ---- Pagloom: structuring content ----

struct ParamsPagloomStructuringContent {
  std::string Name;
  std::string Reason;
  std::string Markup;
  std::vector<std::string> Errors;
  std::string RetExtract;  // the last script's output as JSON text
  LARIMO_RECORD(ParamsPagloomStructuringContent, "schema.ParamsPagloomStructuringContent",
                LARIMO_FIELD(Name, R"(json:",omitempty")"),
                LARIMO_FIELD(Reason, R"(json:",omitempty")"),
                LARIMO_FIELD(Markup, R"(json:",omitempty")"),
                LARIMO_FIELD(Errors, R"(json:",omitempty")"),
                LARIMO_FIELD(RetExtract, R"(json:",omitempty")"))
};

struct ResultPagloomStructuringContent : ResultCommon {
  std::string JsFunc;  // empty: keep the previous one, generation is over

  base::Result<void> Validate() const;
  LARIMO_RECORD(ResultPagloomStructuringContent, "schema.ResultPagloomStructuringContent",
                LARIMO_EMBED(ResultCommon), LARIMO_FIELD(JsFunc))
};

// ---- Pagloom: merging content ----

struct ParamsPagloomMergingContent {
  base::RawJson Data;  // any JSON value
  std::string Name;
  std::string Reason;
  base::RawJson MergeResult;  // any JSON value
  std::vector<std::string> Errors;
  LARIMO_RECORD(ParamsPagloomMergingContent, "schema.ParamsPagloomMergingContent",
                LARIMO_FIELD(Data, R"(json:",omitempty")"),
                LARIMO_FIELD(Name, R"(json:",omitempty")"),
                LARIMO_FIELD(Reason, R"(json:",omitempty")"),
                LARIMO_FIELD(MergeResult, R"(json:",omitempty")"),
                LARIMO_FIELD(Errors, R"(json:",omitempty")"))
};

struct ResultPagloomMergingContent : ResultCommon {
  std::string JsMergeFunc;

  base::Result<void> Validate() const;
  LARIMO_RECORD(ResultPagloomMergingContent, "schema.ResultPagloomMergingContent",
                LARIMO_EMBED(ResultCommon), LARIMO_FIELD(JsMergeFunc, R"(jsonschema:"required")"))
};

// ---- Pagloom: generating the preview ----

struct ParamsPagloomGeneratingPreview {
  std::string OldPageMap;
  std::string OldPageStyles;
  std::string NewPageMap;
  // Structured data by CSS query, then by field.
  std::map<std::string, std::map<std::string, base::RawJson>> NewContent;
  std::vector<ContentQuery> NewContentQueries;
  std::vector<std::string> Errors;
  int64_t RoundsLeft = 0;  // always sent, 0 included
  std::optional<PageToolsRet> RetToolsOldPage;
  std::optional<PageToolsRet> RetToolsNewPage;
  LARIMO_RECORD(ParamsPagloomGeneratingPreview, "schema.ParamsPagloomGeneratingPreview",
                LARIMO_FIELD(OldPageMap, R"(json:",omitempty")"),
                LARIMO_FIELD(OldPageStyles, R"(json:",omitempty")"),
                LARIMO_FIELD(NewPageMap, R"(json:",omitempty")"),
                LARIMO_FIELD(NewContent, R"(json:",omitempty")"),
                LARIMO_FIELD(NewContentQueries, R"(json:",omitempty")"),
                LARIMO_FIELD(Errors, R"(json:",omitempty")"), LARIMO_FIELD(RoundsLeft),
                LARIMO_FIELD(RetToolsOldPage, R"(json:",omitempty")"),
                LARIMO_FIELD(RetToolsNewPage, R"(json:",omitempty")"))
};

struct ResultPagloomGeneratingPreview : ResultCommon {
  std::optional<PageToolsReq> ToolsOldPage;
  std::optional<PageToolsReq> ToolsNewPage;
  std::string Explanation;
  std::string NewPageHtml;  // empty: keep the previous one
  bool Completed = false;

  // A page and Completed.
  bool Final() const;
  base::Result<void> Validate() const;
  LARIMO_RECORD(ResultPagloomGeneratingPreview, "schema.ResultPagloomGeneratingPreview",
                LARIMO_EMBED(ResultCommon), LARIMO_FIELD(ToolsOldPage, R"(json:",omitempty")"),
                LARIMO_FIELD(ToolsNewPage, R"(json:",omitempty")"), LARIMO_FIELD(Explanation),
                LARIMO_FIELD(NewPageHtml), LARIMO_FIELD(Completed))
};

// ---- Pagloom: generating the transformation ----

struct ParamsPagloomGeneratingTransformation {
  std::string DynamicPageMap;
  std::string PreviewPageMap;
  std::string PreviewPageStyles;
  std::map<std::string, base::RawJson> NewContent;  // any JSON value by CSS query
  std::vector<ContentQuery> NewContentQueries;
  std::vector<std::string> Errors;
  std::optional<PageToolsRet> RetToolsPreviewPage;
  std::optional<PageToolsRet> RetToolsDynamicPage;
  LARIMO_RECORD(ParamsPagloomGeneratingTransformation,
                "schema.ParamsPagloomGeneratingTransformation",
                LARIMO_FIELD(DynamicPageMap, R"(json:",omitempty")"),
                LARIMO_FIELD(PreviewPageMap, R"(json:",omitempty")"),
                LARIMO_FIELD(PreviewPageStyles, R"(json:",omitempty")"),
                LARIMO_FIELD(NewContent, R"(json:",omitempty")"),
                LARIMO_FIELD(NewContentQueries, R"(json:",omitempty")"),
                LARIMO_FIELD(Errors, R"(json:",omitempty")"),
                LARIMO_FIELD(RetToolsPreviewPage, R"(json:",omitempty")"),
                LARIMO_FIELD(RetToolsDynamicPage, R"(json:",omitempty")"))
};

struct ResultPagloomGeneratingTransformation : ResultCommon {
  std::optional<PageToolsReq> ToolsPreviewPage;
  std::optional<PageToolsReq> ToolsDynamicPage;
  std::string DynamicPageHtml;
  std::string TargetQuery;
  std::string JsFunc;
  std::string Explanation;
  bool Completed = false;

  // The page, the target query, the script and Completed.
  bool Final() const;
  base::Result<void> Validate() const;
  LARIMO_RECORD(ResultPagloomGeneratingTransformation,
                "schema.ResultPagloomGeneratingTransformation", LARIMO_EMBED(ResultCommon),
                LARIMO_FIELD(ToolsPreviewPage, R"(json:",omitempty")"),
                LARIMO_FIELD(ToolsDynamicPage, R"(json:",omitempty")"),
                LARIMO_FIELD(DynamicPageHtml), LARIMO_FIELD(TargetQuery), LARIMO_FIELD(JsFunc),
                LARIMO_FIELD(Explanation, R"(json:",omitempty")"), LARIMO_FIELD(Completed))
};

// ---- Pagloom: generating the feed ----

struct ParamsPagloomGeneratingFeed {
  std::string Name;
  std::string Reason;
  std::string InputData;  // the structured data as JSON text
  std::vector<std::string> Errors;
  std::vector<vantic::shared::FeedItem> RetFeedItems;  // what the last script returned
  LARIMO_RECORD(ParamsPagloomGeneratingFeed, "schema.ParamsPagloomGeneratingFeed",
                LARIMO_FIELD(Name), LARIMO_FIELD(Reason), LARIMO_FIELD(InputData),
                LARIMO_FIELD(Errors, R"(json:",omitempty")"),
                LARIMO_FIELD(RetFeedItems, R"(json:",omitempty")"))
};

struct ResultPagloomGeneratingFeed : ResultCommon {
  std::string JsRssFunc;
  std::string Explanation;
  bool Completed = false;

  base::Result<void> Validate() const;
  LARIMO_RECORD(ResultPagloomGeneratingFeed, "schema.ResultPagloomGeneratingFeed",
                LARIMO_EMBED(ResultCommon), LARIMO_FIELD(JsRssFunc),
                LARIMO_FIELD(Explanation, R"(json:",omitempty")"), LARIMO_FIELD(Completed))
};

// A result record decoded from a reply's JSON and checked against the
// limits; nothing of a refused reply is returned.
template <typename R>
base::Result<R> DecodeResult(std::string_view json) {
  R result;
  TRY(base::DecodeJson(json, &result));
  TRY(result.Validate());
  return result;
}

}  // namespace bot::schema
