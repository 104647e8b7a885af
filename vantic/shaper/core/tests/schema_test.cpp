/*
 * Builds JSON schemas from tagged C++ records and checks them in two ways: against exact expected
 * text, and by asking independent validators whether sample instances conform. NewSchema or
 * NewSchemaOf turns a record's description, plus optional documentation maps, into a document.
 * CheckWithPeers writes that document and the instances to a temporary file, runs Python and,
 * where Ajv is present, Node on it, and returns their verdict lines. The schema has to accept what
 * base::EncodeJson writes for the same record and to reject the altered instances.
 */
#include "vantic/shaper/core/schema.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.h"
#include "base/testing/run_program.h"

namespace vantic::shaper {
namespace {

// A leaf record that Finding and Everything refer to. Only url is required: omitempty on rank
// takes it out of the "required" list, so {"url":"u"} is a complete Source.
struct Source {
  std::string url;
  std::optional<int64_t> rank;
  LARIMO_RECORD(Source, "shapertest.Source", LARIMO_FIELD(url, R"(json:"url")"),
                LARIMO_FIELD(rank, R"(json:"rank,omitempty")"))
};

// Field order matters here, because the expected schema lists properties and "required" in the
// order of the LARIMO_FIELD entries. A field without omitempty is required; one with it is
// optional, as urgent, counts and main show.
struct Finding {
  std::string kind;
  std::string summary;
  // The tag's whole numbers come out as floating-point limits for a double, "minimum":0.0 and
  // "maximum":1.0, so the expected text must keep the ".0".
  double certainty = 0;
  bool urgent = false;
  // This has omitempty, which alone would make it optional, but the jsonschema tag "required" puts
  // it back in the required list.
  std::vector<std::string> tags;
  std::map<std::string, int> counts;
  // Both this list and main use Source, so the document must hold a single definition of it with
  // two references.
  std::vector<Source> sources;
  std::optional<Source> main;
  std::string note;
  // The json name "-" keeps this field out of the schema altogether; it appears neither under
  // properties nor under required.
  std::string hidden;
  LARIMO_RECORD(Finding, "shapertest.Finding",
                LARIMO_FIELD(kind, R"(json:"kind" jsonschema:"enum=bug,enum=idea")"),
                LARIMO_FIELD(summary, R"(json:"summary" jsonschema:"description=one line")"),
                LARIMO_FIELD(certainty, R"(json:"certainty" jsonschema:"minimum=0,maximum=1")"),
                LARIMO_FIELD(urgent, R"(json:"urgent,omitempty")"),
                LARIMO_FIELD(tags, R"(json:"tags,omitempty" jsonschema:"required")"),
                LARIMO_FIELD(counts, R"(json:"counts,omitempty")"),
                LARIMO_FIELD(sources, R"(json:"sources")"),
                LARIMO_FIELD(main, R"(json:"main,omitempty")"),
                LARIMO_FIELD(note, R"(json:"note" jsonschema:"const=fixed")"),
                LARIMO_FIELD(hidden, R"(json:"-")"))
};

struct Request {
  std::string model;
  LARIMO_RECORD(Request, "shapertest.Request", LARIMO_FIELD(model, R"(json:"model")"))
};

// Compares the whole document as text, so a change of key order, number format or spacing fails
// here even where the schema means the same.
TEST(ShaperSchema, DefinesEveryRecordOnceAndRefersByName) {
  // Keys are either a record's registered name or that name followed by ".field". For summary the
  // tag's own description "one line" beats the entry here, while certainty has no description in
  // its tag and takes "how sure".
  FieldDocs docs = {{"shapertest.Finding", "what was found"},
                    {"shapertest.Finding.summary", "ignored: the tag has one"},
                    {"shapertest.Finding.certainty", "how sure"}};
  // The first argument describes the request and the second the response. StringReq is built from
  // Request, while StringRes, the name, the description and the functions below come from Finding.
  Schema schema = MUST(NewSchema(DescribeType<Request>(), DescribeType<Finding>(), {docs}));
  EXPECT_EQ(NameFromRef(schema), "Finding");
  EXPECT_EQ(schema.description, "what was found");
  EXPECT_EQ(
      schema.StringRes,
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","$id":"https://larimo.invalid/shapertest/Finding","$ref":"#/$defs/Finding","$defs":{"Finding":{"type":"object","description":"what was found","properties":{"kind":{"type":"string","enum":["bug","idea"]},"summary":{"type":"string","description":"one line"},"certainty":{"type":"number","minimum":0.0,"maximum":1.0,"description":"how sure"},"urgent":{"type":"boolean"},"tags":{"type":"array","items":{"type":"string"}},"counts":{"type":"object","additionalProperties":{"type":"integer"}},"sources":{"type":"array","items":{"$ref":"#/$defs/Source"}},"main":{"$ref":"#/$defs/Source"},"note":{"type":"string","const":"fixed"}},"required":["kind","summary","certainty","tags","sources","note"],"additionalProperties":false},"Source":{"type":"object","properties":{"url":{"type":"string"},"rank":{"type":"integer"}},"required":["url"],"additionalProperties":false}}})");
  EXPECT_NE(schema.StringReq.find(R"("$ref":"#/$defs/Request")"), std::string::npos);
  // One function per record reached from the response, the root first. The parameters of Source
  // below lack the "additionalProperties":false that its definition in the document carries.
  ASSERT_EQ(schema.Functions.size(), 2u);
  EXPECT_EQ(schema.Functions[0].name, "Finding");
  EXPECT_EQ(schema.Functions[0].description, "what was found");
  EXPECT_EQ(schema.Functions[1].name, "Source");
  EXPECT_EQ(
      schema.Functions[1].parameters,
      R"({"type":"object","properties":{"url":{"type":"string"},"rank":{"type":"integer"}},"required":["url"]})");
}

TEST(ShaperSchema, LaterDocumentationWins) {
  // The maps apply in order and a later entry replaces an earlier one for the same key. The empty
  // map in the middle shows that a map without the key leaves "first" in place until the third one
  // sets "second".
  Schema schema =
      MUST(NewSchemaOf(DescribeType<Source>(),
                       {{{"shapertest.Source", "first"}}, {}, {{"shapertest.Source", "second"}}}));
  EXPECT_EQ(schema.description, "second");
}

// Gathers the field types Finding does not use: bytes, a time point, raw JSON, a 64-bit integer
// with an enum, a map of records, a shared pointer, an optional flag and a float.
struct Everything {
  std::vector<uint8_t> blob;
  std::chrono::system_clock::time_point when;
  base::RawJson extra;
  int64_t level = 0;
  std::map<std::string, Source> by_name;
  std::shared_ptr<Finding> nested;
  std::optional<bool> flag;
  float ratio = 0;
  LARIMO_RECORD(Everything, "shapertest.Everything", LARIMO_FIELD(blob, R"(json:"blob")"),
                LARIMO_FIELD(when, R"(json:"when")"), LARIMO_FIELD(extra, R"(json:"extra")"),
                LARIMO_FIELD(level, R"(json:"level" jsonschema:"enum=1,enum=2,title=Level")"),
                LARIMO_FIELD(by_name, R"(json:"by_name")"),
                LARIMO_FIELD(nested, R"(json:"nested,omitempty")"),
                LARIMO_FIELD(flag, R"(json:"flag,omitempty")"),
                LARIMO_FIELD(ratio, R"(json:"ratio" jsonschema:"minimum=0"))"))
};

struct PeerVerdicts {
  std::string python;  // one "ok"/"invalid" line per instance
  std::string ajv;     // the same from Ajv, or "" when it is not installed
};

// Checks the schema and instances with Debian's python3-jsonschema
// (Draft202012Validator) and npm's Ajv2020 in strict mode.
PeerVerdicts CheckWithPeers(const std::string& schema, const std::vector<std::string>& instances) {
  // This has to be a writable array, since mkstemp replaces the X characters in place with the
  // name it chose.
  char path[] = "/tmp/shaper_schema_XXXXXX";
  int fd = mkstemp(path);
  // Only the unique name is needed from here on; the stream below opens the file again by its
  // path.
  close(fd);
  // The schema and the instances are JSON text already, so they are joined in unquoted and
  // unescaped. With instances {} and 1 the file reads {"schema":...,"instances":[{},1]}.
  std::string input = R"({"schema":)" + schema + R"(,"instances":[)";
  for (size_t i = 0; i < instances.size(); ++i) input += (i ? "," : "") + instances[i];
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before either program opens it.
  std::ofstream(path) << input << "]}";
  PeerVerdicts verdicts;
  // check_schema raises if the schema itself is malformed, so no verdict lines are printed in that
  // case. Standard error is merged into the captured output, which puts the traceback into the
  // failed comparison.
  const char* python =
      "import json,sys,jsonschema\n"
      "d=json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(d[\"schema\"])\n"
      "v=jsonschema.Draft202012Validator(d[\"schema\"])\n"
      "[print(\"ok\" if v.is_valid(i) else \"invalid\") for i in d[\"instances\"]]\n";
  verdicts.python = base::RunProgram({"/usr/bin/python3", "-c", python, path},
                                     {.stderr_to = base::StderrTo::kStdout})
                        .out;
  // Without the variable the path is taken relative to the working directory, so the test then has
  // to run from the source root.
  const char* source = std::getenv("LARIMO_SOURCE_DIR");
  std::string dir = std::string(source ? source : ".") + "/vantic/shaper/core/tests/js";
  if (std::filesystem::exists(dir + "/node_modules/ajv")) {
    verdicts.ajv = base::RunProgram({"node", dir + "/check_schema.js", path},
                                    {.stderr_to = base::StderrTo::kStdout})
                       .out;
  }
  // Runs after both programs have finished, as each reads the file by its path.
  unlink(path);
  return verdicts;
}

TEST(ShaperSchema, ValidatorsAcceptTheDocumentsAndOurRecordsAndRejectMutants) {
  Finding finding;
  finding.kind = "bug";
  finding.note = "fixed";
  finding.tags = {"a"};
  finding.sources = {Source{"http://x", 2}};
  finding.main = Source{"http://y", std::nullopt};
  // Filled so that each constraint holds: kind is in its enum, note equals its const and tags is
  // present. The second Source has no rank, which exercises the optional field.
  std::string good = MUST(base::EncodeJson(finding));
  Everything everything;
  everything.blob = {1, 2, 250};
  everything.when = std::chrono::system_clock::now();
  everything.extra.text = R"({"free":[1,"form"]})";
  everything.level = 2;
  everything.by_name["a"] = Source{"http://z", 1};
  everything.nested = std::make_shared<Finding>(finding);
  everything.flag = true;
  std::string all = MUST(base::EncodeJson(everything));
  struct Case {
    std::string name;
    std::string schema;
    std::vector<std::string> instances;
    std::string want;
  };
  // Each case's instances and the lines of want pair up by position. For "finding" the encoded
  // record passes, then come a missing note, an unknown property made by replacing the closing
  // brace with ,"extra":1}, a number for summary, and a kind outside the enum. For "every kind"
  // the failures are level 3, outside the enum of 1 and 2, and a by_name entry without its url.
  for (
      const Case& c : std::vector<Case>{
          {"finding",
           MUST(NewSchemaOf(DescribeType<Finding>())).StringRes,
           {good, R"({"kind":"bug","summary":"","certainty":0,"tags":[],"sources":[]})",
            good.substr(0, good.size() - 1) + R"(,"extra":1})",
            R"({"kind":"bug","summary":1,"certainty":0,"tags":[],"sources":[],"note":"fixed"})",
            R"({"kind":"other","summary":"","certainty":0,"tags":[],"sources":[],"note":"fixed"})"},
           "ok\ninvalid\ninvalid\ninvalid\ninvalid\n"},
          {"every kind",
           MUST(NewSchemaOf(DescribeType<Everything>())).StringRes,
           {all,
            R"({"blob":"AQL6","when":"2024-01-02T03:04:05Z","extra":null,"level":3,"by_name":{},"ratio":0})",
            R"({"blob":"AQL6","when":"2024-01-02T03:04:05Z","extra":null,"level":1,"by_name":{"x":{}},"ratio":0})"},
           "ok\ninvalid\ninvalid\n"},
          {"request and stream wrapper",
           MUST(NewSchemaOf(DescribeType<Request>())).StringRes,
           {R"({"model":"m"})", R"({})"},
           "ok\ninvalid\n"},
      }) {
    SCOPED_TRACE(c.name);
    PeerVerdicts verdicts = CheckWithPeers(c.schema, c.instances);
    EXPECT_EQ(verdicts.python, c.want);
    if (verdicts.ajv.empty()) {
      // A missing Ajv fails the test instead of skipping it, so the second opinion cannot drop out
      // unnoticed.
      ADD_FAILURE() << "npm's ajv is not installed: run scripts/deps";
    } else {
      EXPECT_EQ(verdicts.ajv, c.want);
    }
  }
}

}  // namespace
}  // namespace vantic::shaper
