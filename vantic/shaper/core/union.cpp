/*
 * Builds the schema texts that describe a union of record types, and finds which variant each
 * element of a reply belongs to. At setup, DiscriminatorValue gives each variant its value; those
 * values name the functions in UnionFunctions and key the map that CheckUnionItem searches. For a
 * reply, SplitUnion opens the envelope and CheckUnionItem then maps one element to a variant
 * index, leaving the decoding into a record to the caller. Nothing is kept between calls, so
 * variants, values and map must come from the same setup.
 */
#include "vantic/shaper/core/union.h"

#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/json/dump.h"
#include "base/text/split.h"

namespace vantic::shaper {

namespace {

using Json = nlohmann::ordered_json;

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  size_t start = text.find_first_not_of(kBlank);
  // All-blank input has to leave here: substr with a start of npos would throw.
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kBlank);
  return text.substr(start, end - start + 1);
}

std::string KindName(const TypeDesc& type) {
  switch (type.kind) {
    case TypeDesc::Kind::kBool:
      return "bool";
    case TypeDesc::Kind::kInteger:
      return "int";
    case TypeDesc::Kind::kNumber:
      return "float64";
    case TypeDesc::Kind::kString:
      return "string";
    case TypeDesc::Kind::kBytes:
      return "[]byte";
    case TypeDesc::Kind::kTime:
      return "time";
    case TypeDesc::Kind::kRaw:
      return "raw";
    case TypeDesc::Kind::kArray:
      return "slice";
    case TypeDesc::Kind::kMap:
      return "map";
    case TypeDesc::Kind::kRecord:
      return "struct";
  }
  return "unknown";
}

// The Go-like name of a decoded JSON value's type, for error texts.
std::string JsonTypeName(const Json& value) {
  // Expects a value that is not a string, which CheckOne has ruled out; whatever passes the four
  // tests is taken for an object.
  if (value.is_number()) return "float64";
  if (value.is_boolean()) return "bool";
  if (value.is_null()) return "<nil>";
  if (value.is_array()) return "[]interface {}";
  return "map[string]interface {}";
}

base::Error Invalid(std::string value, const std::map<std::string, size_t>& known,
                    base::Error cause) {
  UnionValidationError payload;
  payload.DiscriminatorValue = std::move(value);
  // The map iterates in key order, so the valid values are listed sorted, not in variant order.
  for (const auto& [valid, index] : known) payload.ValidValues.push_back(valid);
  payload.Err = cause;
  // The text reads the payload, so it must be formatted before the payload is moved into the
  // error.
  std::string text =
      base::Sprintf("invalid discriminator value %s, valid values: %v (error: %v)",
                    base::Quote(payload.DiscriminatorValue), payload.ValidValues, cause.Message());
  return base::Error::WithPayload(std::move(text), std::move(payload), {ErrUnionValidation, cause});
}

// Only a missing or unknown discriminator yields a UnionValidationError payload; a non-object
// element or a non-string discriminator gives a plain error.
base::Result<size_t> CheckOne(const Json& object, const std::string& discriminator,
                              const std::map<std::string, size_t>& known) {
  if (!object.is_object()) {
    return base::Errorf("failed to parse JSON: %w",
                        base::Error::New("json: cannot unmarshal into an object"));
  }
  if (!object.contains(discriminator)) {
    return Invalid(
        "", known,
        base::Errorf("discriminator field %s not found in JSON", base::Quote(discriminator)));
  }
  // On a const object operator[] requires the key to exist, which the contains check above
  // ensures.
  const Json& value = object[discriminator];
  if (!value.is_string()) {
    return base::Errorf("discriminator field %s must be a string, got %s",
                        base::Quote(discriminator), JsonTypeName(value));
  }
  std::string text = value.get<std::string>();
  auto found = known.find(text);
  if (found == known.end()) {
    return Invalid(text, known, base::Error::New("unknown discriminator value"));
  }
  // The index is the variant's position in the union's type list, which DecodeVariant compares
  // against.
  return found->second;
}

}  // namespace

// Only ASCII capitals change, and each one after the first character gets its own underscore:
// "HTTPServer" gives "h_t_t_p_server".
std::string ToSnakeCase(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

namespace internal {

base::Result<std::string> DiscriminatorValue(const TypeDesc& type, std::string_view discriminator) {
  const FieldDesc* found = nullptr;
  for (const FieldDesc& field : type.fields) {
    if (!field.embedded && field.name == discriminator) {
      found = &field;
      break;
    }
  }
  // JSON tag names count only when no member name matched in the whole record, so a member called
  // "type" wins over an earlier field tagged "type".
  if (found == nullptr) {
    for (const FieldDesc& field : type.fields) {
      if (!field.embedded && base::TagName(field.tag.Get("json")) == discriminator) {
        found = &field;
        break;
      }
    }
  }
  if (found == nullptr) {
    return base::Errorf("discriminator field %s not found in struct", base::Quote(discriminator));
  }
  // Field types are described with optional and shared_ptr stripped, so an optional string passes
  // as well.
  const TypeDesc& field_type = found->type();
  if (field_type.kind != TypeDesc::Kind::kString) {
    return base::Errorf("discriminator field %s must be of type string, got %s",
                        base::Quote(discriminator), KindName(field_type));
  }
  // The first matching entry in tag order wins: "required, const=search" gives "search", and
  // "enum=a,enum=b" gives "a".
  for (std::string_view part : base::Split(found->tag.Get("jsonschema"), ',')) {
    part = Trim(part);
    for (std::string_view prefix : {"const=", "enum="}) {
      if (part.starts_with(prefix)) return std::string(part.substr(prefix.size()));
    }
  }
  // Without a dot rfind returns npos, and npos + 1 wraps to 0, keeping the whole name. For
  // "pkg.WebSearch" the name starts at 3 + 1 = 4, giving "web_search".
  std::string_view name = type.record_name.substr(type.record_name.rfind('.') + 1);
  return ToSnakeCase(name);
}

base::Result<std::string> UnionDocument(const std::vector<VariantInfo>& variants, bool indented) {
  Json document;
  document["type"] = "object";
  Json one_of = Json::array();
  Json defs = Json::object();
  for (const VariantInfo& variant : variants) {
    // The reference and the key under "$defs" must use the same short name, or the reference would
    // not resolve.
    one_of.push_back({{"$ref", "#/$defs/" + variant.name}});
    defs[variant.name] = Json::parse(TRY(SchemaDocument(*variant.type)));
  }
  document["oneOf"] = std::move(one_of);
  document["$defs"] = std::move(defs);
  // dump throws when a string is not valid UTF-8; the exception becomes an error result here.
  try {
    return indented ? document.dump(2) : document.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("union schema: %s", e.what());
  }
}

// Reads values[i] for each variant, so values must be in variant order and at least as long as
// variants.
base::Result<std::vector<FunctionDefinition>> UnionFunctions(
    const std::vector<VariantInfo>& variants, const std::vector<std::string>& values) {
  std::vector<FunctionDefinition> functions;
  for (size_t i = 0; i < variants.size(); ++i) {
    Json document = Json::parse(TRY(SchemaDocument(*variants[i].type)));
    Json parameters = document;
    // A document that only refers to its definition is replaced by that definition: {"$ref": ...,
    // "$defs": {"Search": {...}}} becomes the inner object. Any other document is used whole.
    if (document.contains("$ref") && document.contains("$defs") &&
        document["$defs"].contains(variants[i].name)) {
      parameters = document["$defs"][variants[i].name];
    }
    functions.push_back(
        {values[i], base::Sprintf("Execute %s action", values[i]), parameters.dump()});
  }
  return functions;
}

// The first non-blank character alone decides between list and single item. "[]" succeeds with
// many set and no elements.
base::Result<SplitItems> SplitUnion(std::string_view json) {
  std::string_view text = Trim(json);
  if (text.empty()) return base::Error::New("empty JSON data");
  SplitItems split;
  if (text.front() == '[') {
    split.many = true;
    Json array = base::ParseUntrustedJson<Json>(text);
    if (array.is_discarded() || !array.is_array()) {
      return base::Errorf("failed to parse JSON array: %w",
                          base::Error::New("json: not a valid JSON array"));
    }
    // Elements are written out again as compact JSON, whatever their type; one that is not an
    // object fails later in CheckOne.
    for (const Json& element : array) split.elements.push_back(element.dump());
    return split;
  }
  // A single item is copied without being parsed, so a syntax error in it shows up only in
  // CheckUnionItem.
  split.elements.emplace_back(text);
  return split;
}

base::Result<size_t> CheckUnionItem(std::string_view element, const std::string& discriminator,
                                    const std::map<std::string, size_t>& known) {
  Json object = base::ParseUntrustedJson<Json>(element);
  if (object.is_discarded()) {
    return base::Errorf("failed to parse JSON: %w", base::Error::New("json: syntax error"));
  }
  return CheckOne(object, discriminator, known);
}

}  // namespace internal

}  // namespace vantic::shaper
