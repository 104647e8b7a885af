#include "vantic/shaper/core/schema.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.h"

namespace vantic::shaper {
namespace {

struct Source {
  std::string url;
  std::optional<int64_t> rank;
  LARIMO_RECORD(Source, "shapertest.Source", LARIMO_FIELD(url, R"(json:"url")"),
                LARIMO_FIELD(rank, R"(json:"rank,omitempty")"))
};

struct Finding {
  std::string kind;
  std::string summary;
  double certainty = 0;
  bool urgent = false;
  std::vector<std::string> tags;
  std::map<std::string, int> counts;
  std::vector<Source> sources;
  std::optional<Source> main;
  std::string note;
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

TEST(ShaperSchema, DefinesEveryRecordOnceAndRefersByName) {
  FieldDocs docs = {{"shapertest.Finding", "what was found"},
                    {"shapertest.Finding.summary", "ignored: the tag has one"},
                    {"shapertest.Finding.certainty", "how sure"}};
  Schema schema = MUST(NewSchema(DescribeType<Request>(), DescribeType<Finding>(), {docs}));
  EXPECT_EQ(NameFromRef(schema), "Finding");
  EXPECT_EQ(schema.description, "what was found");
  EXPECT_EQ(
      schema.StringRes,
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","$id":"https://larimo.invalid/shapertest/Finding","$ref":"#/$defs/Finding","$defs":{"Finding":{"type":"object","description":"what was found","properties":{"kind":{"type":"string","enum":["bug","idea"]},"summary":{"type":"string","description":"one line"},"certainty":{"type":"number","minimum":0.0,"maximum":1.0,"description":"how sure"},"urgent":{"type":"boolean"},"tags":{"type":"array","items":{"type":"string"}},"counts":{"type":"object","additionalProperties":{"type":"integer"}},"sources":{"type":"array","items":{"$ref":"#/$defs/Source"}},"main":{"$ref":"#/$defs/Source"},"note":{"type":"string","const":"fixed"}},"required":["kind","summary","certainty","tags","sources","note"],"additionalProperties":false},"Source":{"type":"object","properties":{"url":{"type":"string"},"rank":{"type":"integer"}},"required":["url"],"additionalProperties":false}}})");
  EXPECT_NE(schema.StringReq.find(R"("$ref":"#/$defs/Request")"), std::string::npos);
  ASSERT_EQ(schema.Functions.size(), 2u);
  EXPECT_EQ(schema.Functions[0].name, "Finding");
  EXPECT_EQ(schema.Functions[0].description, "what was found");
  EXPECT_EQ(schema.Functions[1].name, "Source");
  EXPECT_EQ(
      schema.Functions[1].parameters,
      R"({"type":"object","properties":{"url":{"type":"string"},"rank":{"type":"integer"}},"required":["url"]})");
}

TEST(ShaperSchema, LaterDocumentationWins) {
  Schema schema =
      MUST(NewSchemaOf(DescribeType<Source>(),
                       {{{"shapertest.Source", "first"}}, {}, {{"shapertest.Source", "second"}}}));
  EXPECT_EQ(schema.description, "second");
}

// Checks documents and instances with Debian's python3-jsonschema.
std::string RunJsonSchema(const std::string& schema, const std::string& instance) {
  char path[] = "/tmp/shaper_schema_XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::ofstream(path) << schema << "\n" << instance;
  std::string command = std::string("/usr/bin/python3 -c '") +
                        "import json,sys,jsonschema\n"
                        "s,i=open(sys.argv[1]).read().split(\"\\n\",1)\n"
                        "s=json.loads(s);jsonschema.Draft202012Validator.check_schema(s)\n"
                        "v=jsonschema.Draft202012Validator(s)\n"
                        "print(\"ok\" if v.is_valid(json.loads(i)) else \"invalid\")\n"
                        "' " +
                        path + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  unlink(path);
  return out;
}

TEST(ShaperSchema, PythonJsonSchemaAcceptsTheDocumentAndOurRecords) {
  Schema schema = MUST(NewSchemaOf(DescribeType<Finding>()));
  Finding finding;
  finding.kind = "bug";
  finding.note = "fixed";
  finding.tags = {"a"};
  finding.sources = {Source{"http://x", 2}};
  finding.main = Source{"http://y", std::nullopt};
  std::string good = MUST(base::EncodeJson(finding));
  struct Case {
    std::string name, instance, want;
  };
  for (const Case& c : std::vector<Case>{
           {"as written", good, "ok\n"},
           {"required member removed",
            R"({"kind":"bug","summary":"","certainty":0,"tags":[],"sources":[]})", "invalid\n"},
           {"unknown member", good.substr(0, good.size() - 1) + R"(,"extra":1})", "invalid\n"},
           {"wrong type",
            R"({"kind":"bug","summary":1,"certainty":0,"tags":[],"sources":[],"note":"fixed"})",
            "invalid\n"},
           {"not in the enumeration",
            R"({"kind":"other","summary":"","certainty":0,"tags":[],"sources":[],"note":"fixed"})",
            "invalid\n"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunJsonSchema(schema.StringRes, c.instance), c.want);
  }
}

}  // namespace
}  // namespace vantic::shaper
