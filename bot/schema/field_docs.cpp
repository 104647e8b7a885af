/*
 * Keeps the model-facing descriptions as a single JSON text compiled into the program and serves
 * it either raw or parsed. FieldDocsJson() gives a view of the stored bytes without looking inside
 * them, while FieldDocs() parses those same bytes into a map on each call. That map travels on in
 * PagePromptSettings, and MakePage in prompts.cpp hands it to each page prompt through
 * SetFieldDocs. The text is constant and nothing is cached, so neither function depends on the
 * other having run. The compiler doesn't check the JSON, so a slip shows up only when the text is
 * parsed.
 */
#include "bot/schema/field_docs.h"

#include "base/json/codec.h"

namespace bot::schema {
namespace field_docs_detail {

// Square brackets name records and fields as the model sees them.
constexpr std::string_view kFieldDocs = R"json({
"schema.ParamsHushpostChecking.Text": "Markdown format.",

"schema.ContentQuery": "ContentQuery is a CSS query to extract content from a page, with metadata.",
"schema.ContentQuery.Name": "Name of the content, eg \"title\", \"description\", \"main content\", \"footer\", etc.",
"schema.ContentQuery.Reason": "Reason why this content is important.",
"schema.ContentQuery.Query": "jQuery compatible query, including `:contains` text search.",
"schema.ContentQuery.Score": "1-10 score of this content's priority (10 = most important).",

"schema.CommonParams.IncludeMetrics": "IncludeMetrics will include the position and rendered size of the element, making the result longer.",
"schema.CommonParams.IncludeColors": "IncludeColors will include the computed color of the element, making the result longer.",
"schema.QueryParams.Query": "jQuery compatible query, including `:contains` text search.",
"schema.MapParams.Root": "jQuery compatible query, including `:contains` text search.",
"schema.MapParams.IndentSize": "IndentSize is the number of spaces to indent each level.",
"schema.MapParams.MaxLevel": "MaxLevel is the maximum depth of the map.",
"schema.MapParams.MaxLines": "MaxLines is the maximum number of lines to return.",

"schema.PageToolsReq": "PageToolsReq contains tool call requests. All fields are optional.",
"schema.PageToolsReq.GetAllStyles": "GetAllStyles returns all the style sheets of the page.",
"schema.PageToolsReq.GetTextContent": "GetTextContent returns the text content of the element (CSS query first match).",
"schema.PageToolsReq.GetComputedStyle": "GetComputedStyle returns the computed style of the element (CSS query first match). DO NOT request computed style of BODY or HTML.",
"schema.PageToolsReq.GetOuterHtml": "GetOuterHtml returns the outer HTML of an element (CSS query first match).",
"schema.PageToolsReq.QueryElements": "QueryElements returns a list of elements matching the query.",
"schema.PageToolsReq.GetMap": "GetMap returns a DOM map of child elements. Request to traverse deeper into important part of the document.",

"schema.PageToolsRet": "PageToolsRet contains tool call responses. All fields reflect the params send just before.",
"schema.PageToolsRet.GetAllStyles": "Return value for [PageToolsReq.GetAllStyles].",
"schema.PageToolsRet.GetTextContent": "Return value for [PageToolsReq.GetTextContent].",
"schema.PageToolsRet.GetComputedStyle": "Return value for [PageToolsReq.GetComputedStyle].",
"schema.PageToolsRet.GetOuterHtml": "Return value for [PageToolsReq.GetOuterHtml].",
"schema.PageToolsRet.QueryElements": "Return value for [PageToolsReq.QueryElements].",
"schema.PageToolsRet.GetMap": "Return value for [PageToolsReq.GetMap].",

"schema.ParamsPagloomIdentifyingContent.PageMap": "DOM map of the source page.",
"schema.ParamsPagloomIdentifyingContent.Errors": "Errors is a list of errors encountered during the execution of the queries.",
"schema.ParamsPagloomIdentifyingContent.MinQueries": "The minimum number of queries to generate.",
"schema.ParamsPagloomIdentifyingContent.MaxQueries": "The maximum number of queries to generate.",
"schema.ParamsPagloomIdentifyingContent.ExistingQueries": "ExistingQueries are queries from other pages in this domain which return correct content for this page. Prefer to reuse existing queries over generating new ones.",
"schema.ParamsPagloomIdentifyingContent.RetContentQueriesLen": "RetContentQueriesLen is the character length of the executed [ContentQueries], used to validate that the query is correct. It should be checked at least once by returning [ResultPagloomIdentifyingContent.Completed] as `false`.",
"schema.ResultPagloomIdentifyingContent.ContentQueries": "The final product of this prompt, a list of CSS queries to extract content from the source page. Should be empty in case of tool call requests.",
"schema.ResultPagloomIdentifyingContent.Completed": "Completed if final values are present and no more check of content length is necessary.",
"schema.ResultPagloomIdentifyingContent.ToolsPage": "RetToolsPage allow looking deeper into the source page.",

"schema.ParamsPagloomStructuringContent.Name": "Name of the content, eg \"title\", \"description\", \"main content\", \"footer\", etc.",
"schema.ParamsPagloomStructuringContent.Reason": "Reason why this content is important.",
"schema.ParamsPagloomStructuringContent.Markup": "Markup to process.",
"schema.ParamsPagloomStructuringContent.Errors": "Errors is an optional list of errors from the previous [ResultPagloomStructuringContent].",
"schema.ParamsPagloomStructuringContent.RetExtract": "Extracted content using [JsFunc] as a JSON string. Sent after each [JsFunc], should be confirmed at least once. If the [RetExtract] is OK, return an empty [JsFunc] to finish.",
"schema.ResultPagloomStructuringContent.JsFunc": "JsFunc is a server-side JavaScript code to process a DOM tree from [Markup] via a basic jQuery API. The output should be a structured JSON object or an array containing text and possibly HTML.\n\nEmpty [JsFunc] assumes the previous value and the end of generation.\n\nExample value:\n\n  function extract() {\n    const ret = {}\n    $('article').each((i, el) => {\n      ret.articles = ret.articles || []\n      ret.articles.push($(el).outerHtml())\n    })\n    return ret\n  }",

"schema.ParamsPagloomMergingContent.Data": "Data is a sample structure to be merged with another  instance of [Data].",
"schema.ParamsPagloomMergingContent.Name": "Name of the content, eg \"title\", \"description\", \"main content\", \"footer\", etc.",
"schema.ParamsPagloomMergingContent.Reason": "Reason why this content is important.",
"schema.ParamsPagloomMergingContent.MergeResult": "MergeResult is the result of merging [Data] with another instance of [Data].",
"schema.ParamsPagloomMergingContent.Errors": "Errors is an optional list of errors from the previous [ResultPagloomMergingContent].",
"schema.ResultPagloomMergingContent.JsMergeFunc": "JsFunc is a server-side JavaScript code to merge 2 structured JSON objects, returning a single one of same or extended structure.\n\nExample value:\n\n  function merge(d1, d2) {\n    const ret = d1\n    for (const item of d2.items) {\n      // compare and append\n    }\n    return ret\n  }",

"schema.ParamsPagloomGeneratingPreview.OldPageMap": "OldPageMap is a map of DOM elements from the old page.",
"schema.ParamsPagloomGeneratingPreview.OldPageStyles": "OldPageStyles are CSS styles from the preview page. Sent in case the old page is an existing and already simplified preview.",
"schema.ParamsPagloomGeneratingPreview.NewPageMap": "NewPageMap is a map of DOM elements from the new page, sent after every new [NewPageHtml]. It should be checked\nat least once.",
"schema.ParamsPagloomGeneratingPreview.NewContent": "NewContent is a map of structured data, indexed by CSS queries, that should be injected into the page.",
"schema.ParamsPagloomGeneratingPreview.NewContentQueries": "NewContentQueries is the source of [NewContent] data and contains the reason and score of each content item.",
"schema.ParamsPagloomGeneratingPreview.Errors": "Errors contain errors from the previous call.",
"schema.ParamsPagloomGeneratingPreview.RoundsLeft": "RoundsLeft for this preview generation. [NewPageHtml] should be completed by then. Less rounds is better.",
"schema.ParamsPagloomGeneratingPreview.RetToolsOldPage": "RetToolsOldPage contains return value from [PageToolsReq] for the old page. Group multiple reuqests if possible.",
"schema.ParamsPagloomGeneratingPreview.RetToolsNewPage": "RetToolsNewPage contains return value from [PageToolsReq] for the new page. Group multiple reuqests if possible.",
"schema.ResultPagloomGeneratingPreview.ToolsOldPage": "ToolsOldPage is a request for tool calls on the old page.",
"schema.ResultPagloomGeneratingPreview.ToolsNewPage": "ToolsNewPage is a request for tool calls on the new page, which is initially empty, until [NewPageHtml] gets returned at least once.",
"schema.ResultPagloomGeneratingPreview.Explanation": "Explanation is a description of the result and Preview process.",
"schema.ResultPagloomGeneratingPreview.NewPageHtml": "NewPageHtml is the final value, optional if a tool call has been requested. Empty inherits the previous value, if any.\nIt's a complete HTML page with CSS and graphics inlined as a single file. Includes data from [NewContent]\nso the final render can be checked via [ToolsNewPage]. Minimized HTML format, no unneeded whitespaces. New HTML should retain as many visual aspects from [OldPageMap] as possible.",
"schema.ResultPagloomGeneratingPreview.Completed": "Indicated that [NewPageHtml] and [JsFunc] are final and no more tool calls is requested.",

"schema.ParamsPagloomGeneratingTransformation.DynamicPageMap": "DynamicPageMap is a map of DOM elements from the dynamic page created with [ResultPagloomGeneratingTransformation.JsFunc]. Should be similar to [PreviewPageMap], after generation.",
"schema.ParamsPagloomGeneratingTransformation.PreviewPageMap": "PreviewPageMap is the reference DOM map for the transformation.",
"schema.ParamsPagloomGeneratingTransformation.PreviewPageStyles": "PreviewPageStyles are CSS styles from the preview page. Reuse as much as possible.",
"schema.ParamsPagloomGeneratingTransformation.NewContent": "NewContent is a map of structured data, indexed by CSS queries, that should be injected into the page.",
"schema.ParamsPagloomGeneratingTransformation.NewContentQueries": "NewContentQueries is the source of [NewContent] data and contains the reason and score of each content item.",
"schema.ParamsPagloomGeneratingTransformation.Errors": "Errors contain errors from the previous call.",
"schema.ParamsPagloomGeneratingTransformation.RetToolsPreviewPage": "RetToolsPreviewPage contains return value from [PageToolsReq] for the preview page.",
"schema.ParamsPagloomGeneratingTransformation.RetToolsDynamicPage": "RetToolsDynamicPage contains return value from [PageToolsReq] for the dynamic page.",
"schema.ResultPagloomGeneratingTransformation.ToolsPreviewPage": "ToolsPreviewPage is a request for tool calls on the preview page.",
"schema.ResultPagloomGeneratingTransformation.ToolsDynamicPage": "ToolsDynamicPage is a request for tool calls on the dynamic page, which is initially empty, until [DynamicPageHtml] gets returned at least once.",
"schema.ResultPagloomGeneratingTransformation.DynamicPageHtml": "DynamicPageHtml is a final value (1/3), optional if a tool call has been requested, or the preview HTML is enough, or the previous [DynamicPageHtml] was correct..\nIt's a complete HTML page with CSS and graphics inlined as a single file. Includes data from [ContentQueries]\nso the final render can be checked via [ToolsDynamicPage]. Minimized format, no unneeded whitespace.",
"schema.ResultPagloomGeneratingTransformation.TargetQuery": "Transformation is a final value (2/3), optional if a tool call has been requested.\nTargetQuery is a CSS query for [DynamicPageHtml] to inject data from [NewContent] into.",
"schema.ResultPagloomGeneratingTransformation.JsFunc": "JsFunc is a server-side JavaScript code to process structured data and transform it into markup for [TargetQuery]. Each [newContent] item can be empty and nested objects missing, insert all possible data, skipping errors. Use only jQuery like in the example.\n\nExample value:\n\n  function generate(newContent) {\n    let html = ''\n    for (const a of newContent['#main article'].articles) {\n      html += '<article>' + a.contentHtml + '</article>'\n    }\n    for (const s of newContent['.item.stats'].stats) {\n      html += '<div>' + s.contentHtml + '</div>'\n    }\n    return html\n  }\n\nTransformation is a final value (3/3), optional if a tool call has been requested or the previous [JsFunc] was correct.",
"schema.ResultPagloomGeneratingTransformation.Explanation": "Explanation is a description of the result and transformation process.",
"schema.ResultPagloomGeneratingTransformation.Completed": "Indicated that [NewPageHtml] and [JsFunc] are final and has been returned at least once. No more tool calls is requested."
})json";

}  // namespace field_docs_detail

// The view points at a literal with static storage, so it stays valid for the whole run and the
// caller has nothing to free. The bytes are JSON source, not finished prose: inside the raw
// literal C++ leaves backslashes alone, so the escapes are still there for a JSON parser to
// resolve. In the entry for schema.ContentQuery.Name a reader of this view sees \"title\" with its
// backslashes, 9 characters, where the decoded map holds 7. Only a closing parenthesis followed by
// json and a double quote ends the literal, so no description may contain that sequence.
std::string_view FieldDocsJson() { return field_docs_detail::kFieldDocs; }

// Decodes afresh on each call and gives the caller a map of its own, which it may change or move
// from without touching later results. The work grows with the whole document, so a caller that
// makes several prompts should decode once and share the map, as PagePromptSettings does. Keys are
// flat strings in which the dots have no structure: schema.ContentQuery and
// schema.ContentQuery.Query are two separate entries, and neither is found through the other. Some
// records have field entries but none of their own, such as schema.QueryParams, so a lookup has to
// allow for a missing key.
base::Result<std::map<std::string, std::string>> FieldDocs() {
  // The target type sets the shape the document must keep: one flat object whose values are all
  // strings, with no nested object per record. A key can be held only once, so a repeated key
  // can't give two descriptions; equal texts under different keys are fine, as with the Name
  // fields of ContentQuery and ParamsPagloomStructuringContent. Iteration follows the byte order
  // of the keys, not the order in the document: schema.CommonParams.IncludeColors comes out before
  // schema.CommonParams.IncludeMetrics although it's written after it. A record's own key comes
  // before those of its fields, since a shorter prefix sorts first.
  std::map<std::string, std::string> docs;
  // A decoding error leaves the function here through TRY, so the caller gets the error and never
  // a partly filled map. As the input is a constant, a malformed document fails on each call in
  // the same way, and retrying can't help. When adding an entry, mind the JSON rules: commas
  // between entries but none after the last, line breaks inside a description written as \n, and
  // inner double quotes escaped. The \n\n in the entry for ResultPagloomStructuringContent.JsFunc
  // becomes two real line breaks here, which sets the sample script apart from the prose.
  TRY(base::DecodeJson(field_docs_detail::kFieldDocs, &docs));
  // Reached only after a full decode. The local map converts to a successful Result, and because a
  // returned local is tried as an rvalue first, std::move isn't needed here. An empty map would
  // also count as success, for nothing here checks the number of entries or compares the keys with
  // the fields in records.h; a renamed field therefore keeps its old key until someone edits the
  // document, along with any mention of it in square brackets in other descriptions.
  return docs;
}

}  // namespace bot::schema
