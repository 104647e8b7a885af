/*
 * Exercises UnionSchema, which picks one of several record types by the string in a discriminator
 * field. New works out one discriminator value per variant and refuses sets it cannot tell apart.
 * Unmarshal then uses those values to decode an object or an array of objects into variants, while
 * Document and ToFunctionSchema describe the same set as JSON Schema and as functions. Error texts
 * are part of what is checked, so rewording a message breaks these tests.
 */
#include "vantic/shaper/core/union.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace vantic::shaper {
namespace {

// Its type field has no enum or const tag, so the discriminator value falls back to the record's
// name in snake case, search_action.
struct SearchAction {
  std::string type;
  std::string query;
  LARIMO_RECORD(SearchAction, "uniontest.SearchAction", LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(query, R"(json:"query")"))
};
struct AnswerAction {
  std::string type;
  std::string text;
  LARIMO_RECORD(AnswerAction, "uniontest.AnswerAction", LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(text, R"(json:"text")"))
};
// The member is Kind but the JSON name is kind, and New("kind") finds it, so the lookup goes by
// the JSON name. The enum tag supplies the value "search".
struct Tagged {
  std::string Kind;
  LARIMO_RECORD(Tagged, "uniontest.Tagged",
                LARIMO_FIELD(Kind, R"(json:"kind" jsonschema:"required,enum=search")"))
};
// Gets the same value "search" from a const tag, so it clashes with Tagged when both are in one
// union.
struct AlsoSearch {
  std::string kind;
  LARIMO_RECORD(AlsoSearch, "uniontest.AlsoSearch",
                LARIMO_FIELD(kind, R"(json:"kind" jsonschema:"const=search")"))
};
// Has the discriminator field but as an integer, which New refuses.
struct NumberKind {
  int64_t type = 0;
  LARIMO_RECORD(NumberKind, "uniontest.NumberKind", LARIMO_FIELD(type, R"(json:"type")"))
};
struct NoKind {
  std::string other;
  LARIMO_RECORD(NoKind, "uniontest.NoKind", LARIMO_FIELD(other, R"(json:"other")"))
};

TEST(ShaperUnion, DiscriminatorValuesComeFromTagsOrTypeNames) {
  auto schema = MUST((UnionSchema<SearchAction, AnswerAction>::New("type")));
  // The values keep the order of the template arguments, whereas the error messages further down
  // list them sorted.
  EXPECT_EQ(schema.ValidValues(), (std::vector<std::string>{"search_action", "answer_action"}));
  auto tagged = MUST(UnionSchema<Tagged>::New("kind"));
  EXPECT_EQ(tagged.ValidValues(), (std::vector<std::string>{"search"}));
  struct Case {
    std::string in, want;
  };
  for (const Case& c :
       std::vector<Case>{{"WebSearch", "web_search"}, {"ABTest", "a_b_test"}, {"x", "x"}}) {
    // Every capital after the first letter starts a new word, so a run of capitals is split too:
    // ABTest becomes a_b_test and not ab_test.
    EXPECT_EQ(ToSnakeCase(c.in), c.want);
  }
}

// All of these fail in New, before any JSON is seen: an empty field name, no variants, two
// variants with one value, a discriminator that is not a string, and one that is absent.
TEST(ShaperUnion, BadVariantSetsAreRefused) {
  EXPECT_EQ(UnionSchema<SearchAction>::New("").error().Message(),
            "discriminator field name cannot be empty");
  EXPECT_EQ(UnionSchema<>::New("type").error().Message(), "at least one variant is required");
  EXPECT_EQ(
      (UnionSchema<Tagged, AlsoSearch>::New("kind").error().Message()),
      R"(duplicate discriminator value "search": both Tagged and AlsoSearch have this value)");
  EXPECT_EQ(
      UnionSchema<NumberKind>::New("type").error().Message(),
      R"(error extracting discriminator from NumberKind: discriminator field "type" must be of type string, got int)");
  EXPECT_EQ(
      UnionSchema<NoKind>::New("type").error().Message(),
      R"(error extracting discriminator from NoKind: discriminator field "type" not found in struct)");
}

TEST(ShaperUnion, UnmarshalDecodesOneOrManyAndExplainsFailures) {
  auto schema = MUST((UnionSchema<SearchAction, AnswerAction>::New("type")));
  // Whitespace around the array is accepted, and the results keep the order of the input, not that
  // of the variants.
  auto many = MUST(schema.Unmarshal(
      R"( [{"type":"answer_action","text":"hi"},{"type":"search_action","query":"q"}] )"));
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(std::get<AnswerAction>(many[0]).text, "hi");
  EXPECT_EQ(std::get<SearchAction>(many[1]).query, "q");
  EXPECT_TRUE(MUST(schema.Unmarshal("[]")).empty());
  // A single object gives a vector with one element, so callers handle both shapes alike.
  auto one = MUST(schema.Unmarshal(R"({"type":"search_action","query":"x"})"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(std::get<SearchAction>(one[0]).query, "x");

  struct Case {
    std::string json, want_start;
  };
  // Only the start of each message is compared, since what follows can be the JSON decoder's own
  // wording. Failures inside an array are prefixed with the index of the element, counted from 0.
  // In [{"type":"answer_action"},{"type":"nope"}] the error names element 1, which shows that
  // element 0 was accepted although it has no text.
  for (
      const Case& c : std::vector<Case>{
          {"  ", "empty JSON data"},
          {R"({"query":"x"})",
           R"(invalid discriminator value "", valid values: [answer_action search_action] (error: discriminator field "type" not found in JSON))"},
          {R"({"type":7})", R"(discriminator field "type" must be a string, got float64)"},
          {R"({"type":"other"})",
           R"(invalid discriminator value "other", valid values: [answer_action search_action] (error: unknown discriminator value))"},
          {R"([{"type":"answer_action"},{"type":"nope"}])",
           R"(failed to unmarshal array element 1: invalid discriminator value "nope")"},
          // Element by element: the first bad element is named, though a
          // later one has the wrong discriminator.
          {R"([{"type":"answer_action","text":5},{"type":"nope"}])",
           "failed to unmarshal array element 0: failed to unmarshal into AnswerAction: "},
          {R"([{"type":"search_action"},{"type":"answer_action","text":[]},7])",
           "failed to unmarshal array element 1: failed to unmarshal into AnswerAction: "},
          {R"([{"type":"search_action"},7])",
           "failed to unmarshal array element 1: failed to parse JSON: "},
          {R"({"type":"answer_action","text":5})", "failed to unmarshal into AnswerAction: "},
          {"{nope", "failed to parse JSON: "},
          {"[nope", "failed to parse JSON array: "},
          // Nesting a copy or dump of it would overflow the stack on.
          {R"([{"type":"answer_action","text":)" + std::string(200000, '[') +
               std::string(200000, ']') + "}]",
           "failed to parse JSON array: "},
      }) {
    // Shortened because the deeply nested case is over 400,000 characters long.
    SCOPED_TRACE(c.json.substr(0, 80));
    auto got = schema.Unmarshal(c.json);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Message().starts_with(c.want_start)) << got.error().Message();
  }
  auto missing = schema.Unmarshal(R"({"query":"x"})");
  // The failure can be matched by kind as well as by message, and it carries the value that was
  // found, which is empty when the field is absent.
  EXPECT_TRUE(base::Is(missing.error(), ErrUnionValidation));
  EXPECT_EQ(base::As<UnionValidationError>(missing.error())->DiscriminatorValue, "");
}

TEST(ShaperUnion, DocumentAndToolsNameEachVariant) {
  auto schema = MUST((UnionSchema<SearchAction, AnswerAction>::New("type")));
  std::string document = MUST(schema.Document());
  // Compares just the opening: the oneOf references follow the order of the variants and use the
  // record names, not the discriminator values.
  EXPECT_TRUE(document.starts_with(
      R"({"type":"object","oneOf":[{"$ref":"#/$defs/SearchAction"},{"$ref":"#/$defs/AnswerAction"}],"$defs":{"SearchAction":{"$schema")"))
      << document;
  auto functions = MUST(schema.ToFunctionSchema());
  ASSERT_EQ(functions.size(), 2u);
  // Functions, unlike the document's definitions, are named by discriminator value, and the
  // description is made from that same value.
  EXPECT_EQ(functions[0].name, "search_action");
  EXPECT_EQ(functions[0].description, "Execute search_action action");
  EXPECT_EQ(
      functions[0].parameters,
      R"({"type":"object","properties":{"type":{"type":"string"},"query":{"type":"string"}},"required":["type","query"],"additionalProperties":false})");
}

}  // namespace
}  // namespace vantic::shaper
