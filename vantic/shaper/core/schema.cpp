/*
 * Turns type descriptions into JSON Schema text by walking each type recursively. A record that is
 * not embedded in another is written once into a set of definitions and referred to by "$ref", so
 * repeated and self-referring records do not make the walk endless. The finished document is
 * ordered JSON dumped to text; for a result, each definition also becomes a function definition. A
 * failure at any depth passes up through TRY and drops the whole result. Definitions are gathered
 * per document, so a request and a result do not share them.
 */
#include "vantic/shaper/core/schema.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/text/split.h"

namespace vantic::shaper {

namespace {

using Json = nlohmann::ordered_json;
using Kind = TypeDesc::Kind;

// Records nested deeper than this are refused: a schema is sent to a model
// in every request and has no use that deep.
constexpr int kMaxSchemaDepth = 64;

inline const base::Error& ErrSchema = base::Error::Sentinel("schema error");

// A name without a dot comes back whole. The result is a view into the text passed in, so it must
// not outlive it.
std::string_view ShortName(std::string_view record_name) {
  size_t dot = record_name.rfind('.');
  return dot == std::string_view::npos ? record_name : record_name.substr(dot + 1);
}

// One item of a jsonschema tag: "key=value" or a bare "key".
struct TagItem {
  std::string_view key;
  std::string_view value;
};

// Splits at commas first, then at the first '=' of each part, so a value may hold '=' but not a
// comma: "required, pattern=a=b" gives the bare key "required" and the key "pattern" with the
// value "a=b". Spaces around a part are trimmed and empty parts skipped. The items are views, so
// the tag's text must outlive them.
std::vector<TagItem> SchemaTagItems(const base::Tag& tag) {
  std::vector<TagItem> items;
  std::string_view raw = tag.Get("jsonschema");
  if (raw.empty()) return items;
  for (std::string_view part : base::Split(raw, ',')) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) continue;
    size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      items.push_back({part, {}});
    } else {
      items.push_back({part.substr(0, equals), part.substr(equals + 1)});
    }
  }
  return items;
}

// A tag value as the field's kind wants it: a number for numeric fields
// when it reads as one, else text.
Json TagValue(const TypeDesc& type, std::string_view text) {
  if (type.kind == Kind::kInteger || type.kind == Kind::kNumber) {
    // strtoll and strtod need a terminated string, which a view does not promise.
    std::string copy(text);
    char* end = nullptr;
    if (type.kind == Kind::kInteger) {
      long long value = std::strtoll(copy.c_str(), &end, 10);
      // The number counts only when it uses up the whole text: "12" gives 12, while "12px" stays
      // the text "12px".
      if (end != nullptr && *end == '\0' && !copy.empty()) return value;
    } else {
      double value = std::strtod(copy.c_str(), &end);
      if (end != nullptr && *end == '\0' && !copy.empty()) return value;
    }
  }
  if (type.kind == Kind::kBool && (text == "true" || text == "false")) return text == "true";
  return std::string(text);
}

// Holds the definitions of one document while its type is walked; a second document needs its own
// Generator, or it would list the first one's records too.
class Generator {
 public:
  explicit Generator(const FieldDocs& docs) : docs_(docs) {}

  base::Result<Json> TypeSchema(const TypeDesc& type, int depth) {
    // Self-reference is stopped by the reserved definition below; this bound stops long chains of
    // arrays, maps and distinct records. The root is at depth 0, so depth 64 still passes and 65
    // fails.
    if (depth > kMaxSchemaDepth) {
      return base::Errorf("%w: types nested deeper than %d", ErrSchema, kMaxSchemaDepth);
    }
    switch (type.kind) {
      case Kind::kBool:
        return Json{{"type", "boolean"}};
      case Kind::kInteger:
        return Json{{"type", "integer"}};
      case Kind::kNumber:
        return Json{{"type", "number"}};
      case Kind::kString:
        return Json{{"type", "string"}};
      case Kind::kBytes:
        return Json{{"type", "string"}, {"contentEncoding", "base64"}};
      case Kind::kTime:
        return Json{{"type", "string"}, {"format", "date-time"}};
      case Kind::kRaw:
        // An empty schema accepts any JSON value.
        return Json::object();
      case Kind::kArray: {
        Json items = TRY(TypeSchema(type.element(), depth + 1));
        return Json{{"type", "array"}, {"items", std::move(items)}};
      }
      // Only the values are described; the keys are free member names.
      case Kind::kMap: {
        Json values = TRY(TypeSchema(type.element(), depth + 1));
        return Json{{"type", "object"}, {"additionalProperties", std::move(values)}};
      }
      case Kind::kRecord: {
        std::string name(ShortName(type.record_name));
        // The entry is present even while its record is still being built, so a record that
        // contains itself finds it here and only emits the "$ref". Insertion order also puts a
        // root record ahead of the records it reaches.
        if (!defs_.contains(name)) {
          defs_[name] = Json();  // reserved first, so a record may refer to itself
          // The record keeps its own depth; its fields are what go one level deeper.
          Json def = TRY(RecordSchema(type, depth));
          defs_[name] = std::move(def);
        }
        return Json{{"$ref", "#/$defs/" + name}};
      }
    }
    return Json::object();
  }

  Json& Defs() { return defs_; }

 private:
  base::Result<Json> RecordSchema(const TypeDesc& type, int depth) {
    Json properties = Json::object();
    Json required = Json::array();
    TRY(AddFields(type, properties, required, depth));
    Json def;
    def["type"] = "object";
    if (auto doc = docs_.find(type.record_name); doc != docs_.end()) {
      def["description"] = doc->second;
    }
    def["properties"] = std::move(properties);
    // An absent list means the same as an empty one: no field is required.
    if (!required.empty()) def["required"] = std::move(required);
    def["additionalProperties"] = false;
    return def;
  }

  base::Result<void> AddFields(const TypeDesc& type, Json& properties, Json& required, int depth) {
    for (const FieldDesc& field : type.fields) {
      const TypeDesc& field_type = field.type();
      // An embedded record gets no definition or member of its own: its fields join the outer
      // record's properties, at any level of embedding. Their documentation is still looked up
      // under the embedded record's name, because the recursive call passes that type.
      if (field.embedded && field_type.kind == Kind::kRecord) {
        TRY(AddFields(field_type, properties, required, depth + 1));
        continue;
      }
      std::string_view json_tag = field.tag.Get("json");
      std::string_view key = base::TagName(json_tag);
      // Skipped before the field's type is walked, so a record used only by hidden fields does not
      // reach "$defs".
      if (key == "-") continue;
      if (key.empty()) key = field.name;
      Json schema = TRY(TypeSchema(field_type, depth + 1));
      // Starts from the json tag; a "required" item in the jsonschema tag can then turn it on even
      // beside omitempty, and no item turns it off.
      bool is_required =
          !base::TagHasOption(json_tag, "omitempty") && !base::TagHasOption(json_tag, "omitzero");
      // Collected apart because enum= repeats: "enum=1,enum=2" on an integer field ends as one
      // list [1,2].
      Json enumeration = Json::array();
      bool described = false;
      for (const TagItem& item : SchemaTagItems(field.tag)) {
        if (item.key == "required") {
          is_required = true;
        } else if (item.key == "description" || item.key == "title" || item.key == "pattern" ||
                   item.key == "format") {
          // For a record field these land beside its "$ref", which this draft allows, so the
          // shared definition is not changed by one field's tag.
          schema[std::string(item.key)] = std::string(item.value);
          described = described || item.key == "description";
        } else if (item.key == "enum") {
          enumeration.push_back(TagValue(field_type, item.value));
        } else if (item.key == "const") {
          schema["const"] = TagValue(field_type, item.value);
        } else if (item.key == "minimum" || item.key == "maximum") {
          // Read as a floating number whatever the field's kind, so "minimum=0" is written as 0.0.
          schema[std::string(item.key)] = TagValue(TypeDesc{.kind = Kind::kNumber}, item.value);
        } else if (item.key == "minLength" || item.key == "maxLength" || item.key == "minItems" ||
                   item.key == "maxItems") {
          schema[std::string(item.key)] = TagValue(TypeDesc{.kind = Kind::kInteger}, item.value);
        }
      }
      if (!enumeration.empty()) schema["enum"] = std::move(enumeration);
      // Any description= item, even with an empty value, keeps the documentation out.
      if (!described) {
        std::string doc_key = std::string(type.record_name) + "." + std::string(field.name);
        if (auto doc = docs_.find(doc_key); doc != docs_.end()) schema["description"] = doc->second;
      }
      properties[std::string(key)] = std::move(schema);
      if (is_required) required.push_back(std::string(key));
    }
    return base::Ok();
  }

  // A reference, so the map must outlive the Generator.
  const FieldDocs& docs_;
  Json defs_ = Json::object();
};

// Members appear in the order they are set: "$schema", "$id" for a record, the root's own schema,
// then "$defs". A record root adds just its "$ref"; an integer root adds "type" and leaves "$defs"
// out.
base::Result<Json> Document(const TypeDesc& type, const FieldDocs& docs) {
  Generator generator(docs);
  Json root = TRY(generator.TypeSchema(type, 0));
  Json document;
  document["$schema"] = kSchemaDraft;
  if (type.kind == Kind::kRecord) {
    std::string path(type.record_name);
    // The described name becomes a path, "app.Answer" ending the id as "app/Answer".
    for (char& c : path) {
      if (c == '.') c = '/';
    }
    document["$id"] = "https://larimo.invalid/" + path;
  }
  for (auto& [key, value] : root.items()) document[key] = value;
  if (!generator.Defs().empty()) document["$defs"] = std::move(generator.Defs());
  return document;
}

// dump() throws on text that is not valid UTF-8, which documentation or tags may carry; here that
// becomes an ordinary error.
base::Result<std::string> Dump(const Json& json) {
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("%w: %s", ErrSchema, e.what());
  }
}

FieldDocs Merge(const std::vector<FieldDocs>& maps) {
  FieldDocs merged;
  for (const FieldDocs& map : maps) {
    for (const auto& [key, value] : map) merged[key] = value;
  }
  return merged;
}

// A null request leaves StringReq empty. Both documents use the same merged documentation, but
// only the result's records become Functions.
base::Result<Schema> Build(const TypeDesc* request, const TypeDesc& result,
                           const std::vector<FieldDocs>& docs) {
  FieldDocs merged = Merge(docs);
  Json document = TRY(Document(result, merged));
  Schema schema;
  schema.StringRes = TRY(Dump(document));
  if (request != nullptr) {
    Json request_document = TRY(Document(*request, merged));
    schema.StringReq = TRY(Dump(request_document));
  }
  // Must be set before the loop below, where NameFromRef reads it to pick out the root's
  // description. A root that is not a record leaves it empty, and then no definition matches.
  if (document.contains("$ref")) schema.root_ref = document["$ref"].get<std::string>();
  if (document.contains("$defs")) {
    for (auto& [name, def] : document["$defs"].items()) {
      FunctionDefinition function;
      function.name = name;
      if (def.contains("description")) function.description = def["description"].get<std::string>();
      // Rebuilt rather than copied: the description moves to the function, "additionalProperties"
      // is dropped, and "required" is present even when empty.
      Json parameters;
      parameters["type"] = "object";
      parameters["properties"] = def.value("properties", Json::object());
      parameters["required"] = def.value("required", Json::array());
      function.parameters = TRY(Dump(parameters));
      if (name == NameFromRef(schema)) schema.description = function.description;
      schema.Functions.push_back(std::move(function));
    }
  }
  return schema;
}

}  // namespace

base::Result<Schema> NewSchema(const TypeDesc& request, const TypeDesc& result,
                               const std::vector<FieldDocs>& docs) {
  return Build(&request, result, docs);
}

base::Result<Schema> NewSchemaOf(const TypeDesc& result, const std::vector<FieldDocs>& docs) {
  return Build(nullptr, result, docs);
}

base::Result<std::string> SchemaDocument(const TypeDesc& type, const FieldDocs& docs) {
  Json document = TRY(Document(type, docs));
  return Dump(document);
}

std::string NameFromRef(const Schema& schema) {
  std::vector<std::string_view> parts = base::Split(schema.root_ref, '/');
  return parts.size() >= 3 ? std::string(parts[2]) : std::string();
}

base::Result<std::string> StrictWrapperSchema(const Schema& schema) {
  std::string name = NameFromRef(schema);
  if (name.empty()) return base::Errorf("%w: the response schema has no root record", ErrSchema);
  // With exceptions turned off, bad text yields a discarded value, tested next.
  Json document = Json::parse(schema.StringRes, nullptr, false);
  if (document.is_discarded())
    return base::Errorf("%w: the response schema is not JSON", ErrSchema);
  Json defs = document.value("$defs", Json::object());
  Json wrapper;
  wrapper["type"] = "object";
  wrapper["required"] = Json::array({name});
  wrapper["additionalProperties"] = false;
  wrapper["properties"] = Json::object({{name, defs.value(name, Json::object())}});
  // The definitions stay at the document's root, so the "#/$defs/..." references inside the
  // wrapped record still resolve.
  wrapper["$defs"] = defs;
  return Dump(wrapper);
}

}  // namespace vantic::shaper
