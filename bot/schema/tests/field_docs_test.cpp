/*
 * Holds the documentation texts against the records they describe. CollectKeys walks a record's
 * type description and gathers each documentation key it could use, with the places in a reply
 * schema where that text would show. The first test needs only the keys: a text whose key names
 * nothing fails. The second also uses the places: it writes schemas and sample replies to a
 * temporary directory, runs check_schema.py on them and compares the lines it prints with the
 * lines worked out from the keys.
 */
#include "bot/schema/field_docs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "bot/schema/records.h"
#include "vantic/shaper/core/schema.h"
#include "vantic/shaper/core/type_desc.h"

namespace bot::schema {
namespace field_docs_test {

using vantic::shaper::TypeDesc;

// The part after the last '.' of a described name.
std::string ShortName(std::string_view name) {
  // "schema.ContentQuery" gives "ContentQuery"; a name without a dot comes back whole.
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// Every documentation key the records reachable from `type` could use, and
// where a description of each shows in a reply schema ("Def" or
// "Def.jsonkey"; empty for fields that stay out of JSON).
using Keys = std::map<std::string, std::set<std::string>>;

// Adds to `keys` what `type` and the records below it can use. Arrays and maps count only for
// their element, and other kinds that are not records add nothing. `seen` holds views into the
// descriptions' names, so the descriptions must outlive the walk.
void CollectKeys(const TypeDesc& type, Keys& keys, std::set<std::string_view>& seen) {
  if (type.kind == TypeDesc::Kind::kArray || type.kind == TypeDesc::Kind::kMap) {
    CollectKeys(type.element(), keys, seen);
    return;
  }
  // A record reached a second time, such as PageToolsReq through two fields of one result, stops
  // here; this also ends the walk on a record that contains itself.
  if (type.kind != TypeDesc::Kind::kRecord || !seen.insert(type.record_name).second) return;
  keys[std::string(type.record_name)].insert(ShortName(type.record_name));
  std::function<void(const TypeDesc&)> fields = [&](const TypeDesc& owner) {
    for (const vantic::shaper::FieldDesc& field : owner.fields) {
      const TypeDesc& field_type = field.type();
      // Embedded fields appear in the JSON object of the outer record, so the walk goes into them
      // with `type` unchanged and `owner` switched. The embedded record gets no key of its own
      // this way, only its fields do.
      if (field.embedded) {
        fields(field_type);
        continue;
      }
      std::string_view key = base::TagName(field.tag.Get("json"));
      // A tag such as ",omitempty" carries no name, so the field name serves as the JSON key.
      if (key.empty()) key = field.name;
      std::string doc_key = std::string(owner.record_name) + "." + std::string(field.name);
      if (key == "-") {  // ours only: no schema shows it, nor what it holds
        // The empty place keeps the key valid for the first test, while the second test expects no
        // line for it.
        keys[doc_key].insert("");
        continue;
      }
      // The key uses the declaring record and the place the outer one:
      // "schema.CommonParams.IncludeMetrics" shows at "QueryParams.includeMetrics" and also at
      // "MapParams.includeMetrics", which is why a key maps to a set.
      keys[doc_key].insert(ShortName(type.record_name) + "." + std::string(key));
      CollectKeys(field_type, keys, seen);
    }
  };
  fields(type);
}

template <typename... Records>
Keys KeysOf() {
  Keys keys;
  std::set<std::string_view> seen;
  (CollectKeys(vantic::shaper::DescribeType<Records>(), keys, seen), ...);
  return keys;
}

TEST(FieldDocs, EveryKeyNamesARecordOrFieldOfTheLLMRecords) {
  std::map<std::string, std::string> docs = MUST(FieldDocs());
  // An exact count, so an entry added or lost fails here even when the others fit; it changes
  // together with the documentation.
  EXPECT_EQ(docs.size(), 77u);
  Keys keys = KeysOf<ParamsHushpostChecking, ResultHushpostChecking,
                     ParamsPagloomIdentifyingContent, ResultPagloomIdentifyingContent,
                     ParamsPagloomStructuringContent, ResultPagloomStructuringContent,
                     ParamsPagloomMergingContent, ResultPagloomMergingContent,
                     ParamsPagloomGeneratingPreview, ResultPagloomGeneratingPreview,
                     ParamsPagloomGeneratingTransformation, ResultPagloomGeneratingTransformation,
                     ParamsPagloomGeneratingFeed, ResultPagloomGeneratingFeed>();
  for (const auto& [key, text] : docs) {
    // Checked in one direction only: a field may go without a text, but a text left behind by a
    // renamed field fails.
    EXPECT_TRUE(keys.count(key)) << key;
    EXPECT_FALSE(text.empty()) << key;
  }
  struct Case {
    std::string key, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"schema.ParamsHushpostChecking.Text", "Markdown format."},
           {"schema.ContentQuery.Name",
            R"(Name of the content, eg "title", "description", "main content", "footer", etc.)"},
           {"schema.ParamsPagloomMergingContent.Data",
            "Data is a sample structure to be merged with another  instance of [Data]."},
           {"schema.ParamsPagloomGeneratingPreview.NewPageMap",
            "NewPageMap is a map of DOM elements from the new page, sent after every new "
            "[NewPageHtml]. It should be checked\nat least once."},
       }) {
    // A missing key makes operator[] insert an empty text, which differs from `want` and so still
    // fails.
    EXPECT_EQ(docs[c.key], c.want);
  }
  EXPECT_EQ(docs.count("schema.ResultHushpostChecking.MainLanguage"), 0u);
  EXPECT_EQ(docs.count("schema.ResultPagloomGeneratingFeed.JsRssFunc"), 0u);
}

struct ReplySchema {
  std::string name;
  std::string schema;  // the reply's JSON schema with the field documentation
  std::string good;    // a reply that fits
  Keys keys;
};

// Takes the schema, the encoded sample and the keys from the same R, so they cannot drift apart.
template <typename R>
ReplySchema Make(const R& sample, const std::map<std::string, std::string>& docs) {
  vantic::shaper::FieldDocs shaper_docs(docs.begin(), docs.end());
  vantic::shaper::Schema schema =
      MUST(vantic::shaper::NewSchemaOf(vantic::shaper::DescribeType<R>(), {shaper_docs}));
  return ReplySchema{ShortName(R::RecordName()), schema.StringRes, MUST(base::EncodeJson(sample)),
                     KeysOf<R>()};
}

// Fills both lists of records, so the sample replies also exercise nested objects and the members
// they take from CommonParams.
PageToolsReq SampleTools() {
  PageToolsReq tools;
  tools.GetAllStyles = true;
  tools.GetTextContent = {"h1"};
  QueryParams query;
  query.Query = "article:contains('x')";
  query.IncludeColors = true;
  tools.QueryElements = {query};
  MapParams map;
  map.Root = "main";
  map.IndentSize = 2;
  map.MaxLevel = 5;
  map.MaxLines = 100;
  tools.GetMap = {map};
  return tools;
}

// The seven reply schemas are valid draft-07 schemas for python3-jsonschema,
// carry the documentation of their records and fields, take a full reply
// and refuse an empty one and one with a member too many.
TEST(FieldDocs, ReplySchemasPassAnIndependentValidator) {
  std::map<std::string, std::string> docs = MUST(FieldDocs());
  // The samples only have to fit their schemas; nothing here calls Validate, so the transformation
  // can leave its script empty.
  ContentQuery query;
  query.Name = "title";
  query.Reason = "the headline";
  query.Query = "h1";
  query.Score = 10;
  ResultHushpostChecking hushpost;
  hushpost.MainLanguage = "en";
  ResultPagloomIdentifyingContent identifying;
  identifying.ContentQueries = {query};
  identifying.ToolsPage = SampleTools();
  ResultPagloomStructuringContent structuring;
  structuring.JsFunc = "function extract() { return {} }";
  ResultPagloomMergingContent merging;
  merging.JsMergeFunc = "function merge(a, b) { return a }";
  ResultPagloomGeneratingPreview preview;
  preview.ToolsNewPage = SampleTools();
  preview.NewPageHtml = "<html></html>";
  preview.Completed = true;
  ResultPagloomGeneratingTransformation transformation;
  transformation.ToolsDynamicPage = SampleTools();
  transformation.TargetQuery = "#main";
  ResultPagloomGeneratingFeed feed;
  feed.JsRssFunc = "function feed(input) { return [] }";
  const std::vector<ReplySchema> replies = {Make(hushpost, docs),    Make(identifying, docs),
                                            Make(structuring, docs), Make(merging, docs),
                                            Make(preview, docs),     Make(transformation, docs),
                                            Make(feed, docs)};

  base::TempDir dir("reply-schemas");
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   base::SourceFileDir(__FILE__, "bot") + "/check_schema.py",
                                   dir.path().string()};
  std::set<std::string> want;
  for (const ReplySchema& reply : replies) {
    auto write = [&](const std::string& suffix, const std::string& text) {
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the program reads it.
      std::ofstream(dir.path() / (reply.name + suffix)) << text;
    };
    write(".schema.json", reply.schema);
    write(".good.json", reply.good);
    write(".bad-empty.json", "{}");
    // Replaces the closing brace: {"A":1} becomes {"A":1,"Bogus":1}. This needs a sample with at
    // least one member, or the comma would break the JSON.
    write(".bad-extra.json", reply.good.substr(0, reply.good.size() - 1) + R"(,"Bogus":1})");
    argv.push_back(reply.name);
    want.insert("checked " + reply.name);
    for (const auto& [key, places] : reply.keys) {
      // Undocumented keys put no line in `want`, so a description printed for one of them fails
      // the comparison below.
      if (!docs.count(key)) continue;
      for (const std::string& where : places) {
        if (!where.empty()) want.insert("described " + reply.name + " " + where);
      }
    }
  }
  base::ProgramResult run = base::RunProgram(argv, {.stderr_to = base::StderrTo::kCapture});
  // Stops here on failure and shows the program's error output, since its printed lines would then
  // mean little.
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> got;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) got.insert(line);
  EXPECT_EQ(got, want);
  // Spot checks of what reaches the model.
  EXPECT_TRUE(got.count("described ResultPagloomGeneratingPreview PageToolsReq"));
  // `want` is derived from the documentation, so an entry lost there would vanish from both sides
  // of the comparison; these literal lines would still miss it.
  EXPECT_TRUE(got.count("described ResultPagloomGeneratingPreview MapParams.indentSize"));
  EXPECT_TRUE(got.count("described ResultPagloomIdentifyingContent ContentQuery.Query"));
  EXPECT_TRUE(got.count("described ResultPagloomIdentifyingContent QueryParams.includeMetrics"));
  EXPECT_TRUE(
      got.count("described ResultPagloomStructuringContent "
                "ResultPagloomStructuringContent.JsFunc"));
  // Relies on the Hushpost reply being first in `replies`.
  EXPECT_EQ(replies[0].schema.find("description"), std::string::npos);  // Hushpost has none
}

}  // namespace field_docs_test
}  // namespace bot::schema
