#pragma once
// Response schemas: the JSON Schema (draft 2020-12) of the record a model is
// asked to fill, with documentation for the record and its fields.
//
//   struct Answer {
//     std::string text;
//     double certainty = 0;
//     LARIMO_RECORD(Answer, "app.Answer", LARIMO_FIELD(text, R"(json:"text")"),
//                   LARIMO_FIELD(certainty, R"(json:"certainty"
//                   jsonschema:"minimum=0,maximum=1")"))
//   };
//   vantic::shaper::FieldDocs docs = {{"app.Answer.text", "the reply to the user"}};
//   Schema schema = TRY(vantic::shaper::NewSchema(DescribeType<Request>(), DescribeType<Answer>(),
//   {docs})); schema.StringRes;  //
//   {"$schema":...,"$ref":"#/$defs/Answer","$defs":{"Answer":{...}}}
//
// Every record reachable from the root is defined once under "$defs" by its
// name (the described name after its last '.'), referred to by "$ref"; each
// is an object with its fields under their json names in field order, a
// "required" list (fields without omitempty or omitzero, and those whose
// jsonschema tag says "required"), and no additional properties. The
// jsonschema tag also takes description=, title=, enum= (repeated), const=,
// minimum=, maximum=, minLength=, maxLength=, pattern= and format=.
// Documentation keys: the record's described name ("app.Answer") for the
// record, that name, '.' and the member's own name for a field; a field's
// tag description wins over the documentation.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vantic/shaper/core/type_desc.h"

namespace vantic::shaper {

using FieldDocs = std::map<std::string, std::string, std::less<>>;

// A tool the model may call: a name, a description and the JSON Schema of its
// parameters (as compact JSON text).
struct FunctionDefinition {
  std::string name;
  std::string description;  // left out of JSON when empty
  std::string parameters;   // a JSON Schema document
  bool operator==(const FunctionDefinition&) const = default;
};

struct Schema {
  std::string StringRes;  // the result document, compact JSON
  std::string StringReq;  // the request type's document, compact JSON ("" when none)
  std::vector<FunctionDefinition> Functions;  // one per "$defs" entry, root first
  std::string root_ref;                       // the document's "$ref" ("" when none)
  std::string description;                    // the root record's description, if any
};

// The JSON Schema draft the documents follow.
inline constexpr std::string_view kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// Builds the schema of `result` (and the document of `request`). The maps
// are merged in order, a later entry replacing an earlier one.
base::Result<Schema> NewSchema(const TypeDesc& request, const TypeDesc& result,
                               const std::vector<FieldDocs>& docs = {});
// The same for a result without a request document.
base::Result<Schema> NewSchemaOf(const TypeDesc& result, const std::vector<FieldDocs>& docs = {});

// The JSON Schema document of one type, with its records under "$defs".
base::Result<std::string> SchemaDocument(const TypeDesc& type, const FieldDocs& docs = {});

// The result record's name: the third '/'-separated part of the root
// "$ref" ("#/$defs/Answer" gives "Answer"); "" when there is none.
std::string NameFromRef(const Schema& schema);

// The schema of an object whose one member, named after the result record,
// holds that record: {"type":"object","required":[name],
// "additionalProperties":false,"properties":{name:<def>},"$defs":{...}}.
// Fails for a schema without a root record.
base::Result<std::string> StrictWrapperSchema(const Schema& schema);

}  // namespace vantic::shaper
