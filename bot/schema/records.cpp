/*
 * Checks decoded model replies against size limits and tells whether a reply is the finished one.
 * Each Validate walks its record and stops at the first breach, returning an error that names the
 * exact field; nested records get the path so far and extend it. The helpers in records_detail do
 * the comparing and build those paths. Validate and Final answer separate questions: a reply that
 * only asks for tool calls can pass Validate and still not be final.
 */
#include "bot/schema/records.h"

#include <algorithm>
#include <cctype>

#include "base/format/format.h"
#include "base/text/trim.h"

namespace bot::schema {
namespace records_detail {

// The limit is in bytes, not characters, so accented or non-Latin text reaches it sooner; a text
// exactly at the limit passes.
base::Result<void> CheckText(std::string_view path, const std::string& text, size_t limit) {
  if (text.size() <= limit) return base::Ok();
  return base::Errorf("%w: %s is %d bytes, more than %d", ErrReplyOverLimit, path, text.size(),
                      limit);
}

base::Result<void> CheckCount(std::string_view path, size_t count, size_t limit) {
  if (count <= limit) return base::Ok();
  return base::Errorf("%w: %s has %d entries, more than %d", ErrReplyOverLimit, path, count, limit);
}

// Both ends are allowed. The value is signed so that a negative number from the model is caught
// here and not turned into a huge unsigned one.
base::Result<void> CheckRange(std::string_view path, int64_t value, int64_t limit) {
  if (value >= 0 && value <= limit) return base::Ok();
  return base::Errorf("%w: %s is %d, outside 0 to %d", ErrReplyOverLimit, path, value, limit);
}

// "<path>.<field>", or the field alone at the top.
std::string Join(std::string_view path, std::string_view field) {
  if (path.empty()) return std::string(field);
  return base::Sprintf("%s.%s", path, field);
}

// An empty path works too: "", "ContentQueries" and 2 give ContentQueries[2], and joining Query to
// that gives ContentQueries[2].Query.
std::string Item(std::string_view path, std::string_view field, size_t index) {
  return base::Sprintf("%s[%d]", Join(path, field), index);
}

base::Result<void> CheckQueries(std::string_view path, std::string_view field,
                                const std::vector<std::string>& queries) {
  // The count comes first, so an overlong list is refused before its entries are walked.
  TRY(CheckCount(Join(path, field), queries.size(), kMaxToolRequests));
  for (size_t i = 0; i < queries.size(); ++i) {
    TRY(CheckText(Item(path, field, i), queries[i], kMaxQueryBytes));
  }
  return base::Ok();
}

// Tool requests are optional in a reply, so a missing one passes.
base::Result<void> CheckTools(std::string_view field, const std::optional<PageToolsReq>& tools) {
  if (!tools) return base::Ok();
  return tools->Validate(field);
}

}  // namespace records_detail

using records_detail::CheckCount;
using records_detail::CheckRange;
using records_detail::CheckText;
using records_detail::CheckTools;
using records_detail::Item;
using records_detail::Join;

bool ResultHushpostChecking::IsEnglish() const {
  std::string lower = MainLanguage;
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which plain char can give for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The whole string has to match: "EN" counts, "en-US" doesn't.
  return lower == "english" || lower == "en" || lower == "eng";
}

base::Result<void> ResultHushpostChecking::Validate() const {
  TRY(CheckText("MainLanguage", MainLanguage, kMaxReplyTextBytes));
  // A blank such as two spaces counts as empty. SecondLanguage has no such check, so a reply may
  // leave it empty.
  if (base::TrimSpace(MainLanguage).empty()) {
    return base::Errorf("%w: MainLanguage is empty", ErrReplyIncomplete);
  }
  TRY(CheckText("SecondLanguage", SecondLanguage, kMaxReplyTextBytes));
  return base::Ok();
}

base::Result<void> ContentQuery::Validate(std::string_view path) const {
  TRY(CheckText(Join(path, "Name"), Name, kMaxReplyTextBytes));
  TRY(CheckText(Join(path, "Reason"), Reason, kMaxReplyTextBytes));
  TRY(CheckText(Join(path, "Query"), Query, kMaxQueryBytes));
  return base::Ok();
}

base::Result<void> PageToolsReq::Validate(std::string_view path) const {
  TRY(records_detail::CheckQueries(path, "GetTextContent", GetTextContent));
  TRY(records_detail::CheckQueries(path, "GetComputedStyle", GetComputedStyle));
  TRY(records_detail::CheckQueries(path, "GetOuterHtml", GetOuterHtml));
  TRY(CheckCount(Join(path, "QueryElements"), QueryElements.size(), kMaxToolRequests));
  for (size_t i = 0; i < QueryElements.size(); ++i) {
    TRY(CheckText(Join(Item(path, "QueryElements", i), "Query"), QueryElements[i].Query,
                  kMaxQueryBytes));
  }
  TRY(CheckCount(Join(path, "GetMap"), GetMap.size(), kMaxToolRequests));
  for (size_t i = 0; i < GetMap.size(); ++i) {
    const MapParams& map = GetMap[i];
    // For the first map in ToolsPage this is ToolsPage.GetMap[0], so an overlong root is reported
    // as ToolsPage.GetMap[0].Root.
    std::string at = Item(path, "GetMap", i);
    TRY(CheckText(Join(at, "Root"), map.Root, kMaxQueryBytes));
    TRY(CheckRange(Join(at, "IndentSize"), map.IndentSize, kMaxMapIndent));
    TRY(CheckRange(Join(at, "MaxLevel"), map.MaxLevel, kMaxMapLevel));
    TRY(CheckRange(Join(at, "MaxLines"), map.MaxLines, kMaxMapLines));
  }
  return base::Ok();
}

bool ResultPagloomIdentifyingContent::Final() const { return !ContentQueries.empty() && Completed; }

base::Result<void> ResultPagloomIdentifyingContent::Validate() const {
  TRY(CheckCount("ContentQueries", ContentQueries.size(), kMaxContentQueries));
  for (size_t i = 0; i < ContentQueries.size(); ++i) {
    TRY(ContentQueries[i].Validate(Item("", "ContentQueries", i)));
  }
  TRY(CheckTools("ToolsPage", ToolsPage));
  return base::Ok();
}

// An empty script passes, as the model sends one to keep the previous script and end the step.
base::Result<void> ResultPagloomStructuringContent::Validate() const {
  return CheckText("JsFunc", JsFunc, kMaxScriptBytes);
}

base::Result<void> ResultPagloomMergingContent::Validate() const {
  return CheckText("JsMergeFunc", JsMergeFunc, kMaxScriptBytes);
}

// Judged on this reply's own fields: Completed with an empty NewPageHtml isn't final.
bool ResultPagloomGeneratingPreview::Final() const { return !NewPageHtml.empty() && Completed; }

base::Result<void> ResultPagloomGeneratingPreview::Validate() const {
  TRY(CheckTools("ToolsOldPage", ToolsOldPage));
  TRY(CheckTools("ToolsNewPage", ToolsNewPage));
  TRY(CheckText("Explanation", Explanation, kMaxExplanationBytes));
  TRY(CheckText("NewPageHtml", NewPageHtml, kMaxHtmlBytes));
  return base::Ok();
}

// All three products must be in the same reply along with Completed; HTML and a query without
// JsFunc give false.
bool ResultPagloomGeneratingTransformation::Final() const {
  return !DynamicPageHtml.empty() && !JsFunc.empty() && !TargetQuery.empty() && Completed;
}

base::Result<void> ResultPagloomGeneratingTransformation::Validate() const {
  TRY(CheckTools("ToolsPreviewPage", ToolsPreviewPage));
  TRY(CheckTools("ToolsDynamicPage", ToolsDynamicPage));
  TRY(CheckText("DynamicPageHtml", DynamicPageHtml, kMaxHtmlBytes));
  TRY(CheckText("TargetQuery", TargetQuery, kMaxQueryBytes));
  TRY(CheckText("JsFunc", JsFunc, kMaxScriptBytes));
  TRY(CheckText("Explanation", Explanation, kMaxExplanationBytes));
  return base::Ok();
}

// Only sizes are checked, so an empty JsRssFunc passes.
base::Result<void> ResultPagloomGeneratingFeed::Validate() const {
  TRY(CheckText("JsRssFunc", JsRssFunc, kMaxScriptBytes));
  TRY(CheckText("Explanation", Explanation, kMaxExplanationBytes));
  return base::Ok();
}

}  // namespace bot::schema
