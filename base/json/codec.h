#pragma once
// JSON of values and described records, in the JSON writer's standard
// settings: compact, record fields in their declared order, map keys sorted,
// "<", ">", "&", U+2028 and U+2029 escaped in strings, invalid UTF-8 written
// as U+FFFD, byte lists as padded standard Base64, times as RFC 3339.
//
//   struct Entry {
//     std::string name;
//     std::optional<std::vector<std::string>> tags;
//     LARIMO_RECORD(Entry, "pkg.Entry", LARIMO_FIELD(name, R"(json:"name")"),
//                   LARIMO_FIELD(tags, R"(json:"tags,omitempty")"))
//   };
//   std::string json = TRY(base::EncodeJson(Entry{"a"}));  // {"name":"a"}
//   Entry back;
//   TRY(base::DecodeJson(json, &back));
//
// Kinds: bool, integers and enums (as numbers), floats (NaN and infinities
// fail), texts, byte lists (vectors of uint8_t), lists (std::vector and
// classes derived from it), maps with text keys (std::map, unordered_map and
// derived classes), optionals and shared_ptr (null when empty), time points
// (`FormatJsonTime`), `RawJson`, and records described with LARIMO_RECORD.
// A field's json tag gives its key, "-" skips it, and the option
// "omitempty" leaves it out when it is false, zero, an empty text, list or
// map, an empty optional or pointer, or an optional holding an empty list or
// map. Fields of embedded records (LARIMO_EMBED) sit in their place.
//
// Decoding follows the usual rules: unknown members are ignored, null leaves
// the target as it was (and empties optionals and pointers), a member
// matches a field by its exact key first and then ignoring ASCII case, maps
// are added to, and a failed decode may leave the target partly written.
// Nesting deeper than kMaxJsonDepth is rejected both ways.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/json/escape.h"  // ErrUnsupportedJsonValue
#include "base/record/record.h"
#include "base/text/base64.h"

namespace base {

// Arrays and objects nested deeper than this are rejected when reading and
// writing; it also bounds the recursion of both.
inline constexpr int kMaxJsonDepth = 512;

// Wrapped by the errors for nesting beyond kMaxJsonDepth.
inline const Error& ErrJsonTooDeep = Error::Sentinel("json: nesting too deep");
// Wrapped by the errors for text that is not one JSON value.
inline const Error& ErrJsonSyntax = Error::Sentinel("json: syntax error");

// A JSON text embedded as it stands. Written compact with the standard
// escapes (an empty text is written as null); read as the value's compact
// text.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// The codec's time form: RFC 3339 to the nanosecond in UTC, fraction digits
// only when not zero. The default time point (the clock's epoch) stands for
// "no time at all" and is written "0001-01-01T00:00:00Z"; that text reads
// back as the default time point. Other times outside the clock's range
// (1677 to 2262) fail to read.
std::string FormatJsonTime(std::chrono::system_clock::time_point time);
Result<std::chrono::system_clock::time_point> ParseJsonTime(std::string_view text);

namespace json_internal {
struct KeyWriter;
}  // namespace json_internal

// Builds one JSON text. The first failure (an unsupported float, bad raw
// JSON, nesting too deep) is kept and returned by Finish; later calls do
// nothing.
class JsonWriter {
 public:
  JsonWriter() = default;
  // Writes into `buffer`'s storage, emptied first, so a caller writing many
  // values can reuse one allocation.
  explicit JsonWriter(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }

  void Null() { Value("null"); }
  void Bool(bool value) { Value(value ? "true" : "false"); }
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Double(double value);
  void Float(float value);  // to float precision
  void String(std::string_view value);
  // Checked to be one JSON value, then written compact with the escapes.
  void Raw(std::string_view json);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  void Fail(Error error);
  bool Failed() const { return static_cast<bool>(error_); }

  // Receives the text in order, in pieces, while it is written: `piece`,
  // then `fixed`. Either may be empty. `fixed` is a record member's key as
  // written (with the value too when that is its type's empty form, as in
  // `,"name":""`), whose bytes stay at that address unchanged while the
  // program runs, so a consumer may keep what it works out about it by
  // address.
  using PieceSink = void (*)(void* context, std::string_view piece, std::string_view fixed);
  // From now on hands the new text to `sink` as writing goes on: at each
  // object member what was written before it (with a record member, its
  // key as `fixed`), and the rest at Finish (nothing after a failure). A
  // consumer such as a hash thus reads each piece while it is in cache,
  // alongside the writing, instead of in a second pass over the whole text.
  void StreamTo(PieceSink sink, void* context);

  Result<std::string> Finish() &&;

 private:
  friend struct json_internal::KeyWriter;
  // A key already in its written form after a member: comma, quoted and
  // escaped name, colon.
  void WrittenKey(std::string_view text);
  // The same followed by its value's text: a whole member.
  void WrittenMember(std::string_view text);
  void Value(std::string_view text);
  void Separate();
  void Stream();

  std::string out_;
  PieceSink sink_ = nullptr;
  void* sink_context_ = nullptr;
  size_t streamed_ = 0;  // bytes of out_ handed to sink_
  int depth_ = 0;        // open arrays and objects
  bool first_ = true;    // nothing written yet in the innermost one
  bool after_key_ = false;
  Error error_;
};

enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

// A read-only view of one value of a JsonDocument; valid while the
// document lives.
class JsonNode {
 public:
  JsonKind Kind() const;
  bool IsNull() const { return Kind() == JsonKind::kNull; }
  bool Bool() const;  // false unless a true
  // The number when it is an integer that the type holds exactly (no
  // fraction or exponent in the text).
  std::optional<int64_t> Int() const;
  std::optional<uint64_t> Uint() const;
  double Double() const;  // any number; 0 for other kinds
  // A string's text; empty for other kinds.
  const std::string& String() const;
  // Entries of an array or members of an object; 0 for other kinds.
  size_t Size() const;
  JsonNode At(size_t index) const;  // index < Size() of an array
  // Members of an object in text order, duplicates included.
  const std::string& MemberKey(size_t index) const;
  JsonNode MemberValue(size_t index) const;
  template <typename Fn>
  void ForEachMember(Fn&& fn) const {
    for (size_t i = 0; i < Size(); ++i) fn(MemberKey(i), MemberValue(i));
  }
  // The last member named `key`, else the last whose name equals it
  // ignoring ASCII case.
  std::optional<JsonNode> Find(std::string_view key) const;
  // The value as compact JSON with the standard escapes; numbers keep
  // their text.
  std::string Dump() const;
  // "null", "bool", "number", "string", "array" or "object".
  std::string_view KindName() const;

 private:
  friend class JsonDocument;
  explicit JsonNode(const void* value) : value_(value) {}
  const void* value_;  // a value inside the document's tree
};

// A parsed JSON text: exactly one value, optionally surrounded by white
// space. Parsing takes time and memory linear in the text.
class JsonDocument {
 public:
  // Fails with ErrJsonSyntax (invalid UTF-8 in strings included) or
  // ErrJsonTooDeep.
  static Result<JsonDocument> Parse(std::string_view text);
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();
  JsonNode Root() const;

 private:
  struct Impl;
  explicit JsonDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace json_internal {

using TimePoint = std::chrono::system_clock::time_point;

template <typename T>
concept HasValueType = requires {
  typename T::value_type;
  typename T::allocator_type;
};

// std::vector and classes derived from it.
template <typename T>
struct IsList : std::false_type {};
template <HasValueType T>
requires std::is_base_of_v<std::vector<typename T::value_type, typename T::allocator_type>, T>
struct IsList<T> : std::true_type {
};

// Lists of bytes, written as Base64.
template <typename T>
struct IsBytes : std::false_type {};
template <typename T>
requires IsList<T>::value struct IsBytes<T> : std::is_same<typename T::value_type, uint8_t> {
};
template <typename T>
inline constexpr bool kIsBytes = IsBytes<T>::value;

// Maps (ordered or not, or derived from one) with std::string keys.
template <typename T>
    struct IsStringMap : std::bool_constant < requires(T& map, std::string key) {
  typename T::key_type;
  typename T::mapped_type;
  requires std::is_same_v<typename T::key_type, std::string>;
  map.begin()->second;
  map[std::move(key)];
} > {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsSharedPointer : std::false_type {};
template <typename T>
struct IsSharedPointer<std::shared_ptr<T>> : std::true_type {};

Error TypeError(const JsonNode& node, std::string_view target);

template <typename T>
bool IsEmpty(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return value == T{};
  } else if constexpr (std::is_same_v<T, std::string> || IsList<T>::value ||
                       IsStringMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    // An optional list or map stands for a list that may be absent; both
    // absent and empty count as empty.
    using Held = typename T::value_type;
    if constexpr (IsList<Held>::value || IsStringMap<Held>::value) {
      return !value.has_value() || value->empty();
    } else {
      return !value.has_value();
    }
  } else if constexpr (IsSharedPointer<T>::value) {
    return value == nullptr;
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return value.text.empty();
  } else {
    return false;  // records and times are never empty, as in the usual rules
  }
}

// The text of T's empty value where it is always written alike ("false",
// "0", `""` or "null"), else nothing; and whether a value is that one
// (+0 only: -0 is written "-0").
template <typename T>
constexpr std::string_view EmptyForm() {
  if constexpr (std::is_same_v<T, bool>) {
    return "false";
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T> || std::is_floating_point_v<T>) {
    return "0";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "\"\"";
  } else if constexpr (IsOptional<T>::value || IsSharedPointer<T>::value ||
                       std::is_same_v<T, RawJson>) {
    return "null";
  } else {
    return {};
  }
}
template <typename T>
bool InEmptyForm(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_floating_point_v<T>) {
    return value == 0 && !std::signbit(value);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return value == T{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value || IsSharedPointer<T>::value) {
    return !value;
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return value.text.empty();
  } else {
    return false;
  }
}

// The walks below take JsonWriter or any writer with its calls (Null, Bool,
// Int, Uint, Float, Double, String, Raw, Key, the four brackets, Failed, and
// WrittenKey and WrittenMember): a hash, say, that reads the same text
// without keeping it.
template <typename Writer, typename T>
void WriteJson(Writer& out, const T& value);

// What a record field's json tag says, read once per record type: every
// value of the type has the same tags.
struct FieldKey {
  std::string_view name;    // the tag's name, else the field's own
  bool skip = false;        // the tag's name is "-"
  bool omit_empty = false;  // the option "omitempty"
  std::string written;      // the key as the writer writes it after a member, `,"name":`
  // The whole member when the field's value is in its type's empty form,
  // `,"name":0`; empty for types without one.
  std::string written_empty;
};
FieldKey MakeFieldKey(const FieldInfo& info, std::string_view empty_form);

// The keys of T's flat fields, in ForEachFlatField's order. Never destroyed:
// threads still running at exit may encode and decode records.
template <typename T>
const std::vector<FieldKey>& FieldKeys(const T& record) {
  static const std::vector<FieldKey>& keys = *[&] {
    auto* out = new std::vector<FieldKey>();
    ForEachFlatField(record, [&](const FieldInfo& info, const auto& field) {
      out->push_back(MakeFieldKey(info, EmptyForm<std::decay_t<decltype(field)>>()));
    });
    return out;
  }();
  return keys;
}

struct KeyWriter {
  template <typename Writer>
  static void Write(Writer& out, std::string_view written) {
    out.WrittenKey(written);
  }
  template <typename Writer>
  static void WriteMember(Writer& out, std::string_view written) {
    out.WrittenMember(written);
  }
};

template <typename Writer, typename T>
void WriteRecord(Writer& out, const T& record) {
  const std::vector<FieldKey>& keys = FieldKeys(record);
  out.BeginObject();
  size_t index = 0;
  ForEachFlatField(record, [&](const FieldInfo&, const auto& field) {
    const FieldKey& key = keys[index++];
    if (out.Failed() || key.skip) return;
    if (key.omit_empty && IsEmpty(field)) return;
    using Field = std::decay_t<decltype(field)>;
    if constexpr (!EmptyForm<Field>().empty()) {
      if (InEmptyForm(field)) {
        KeyWriter::WriteMember(out, key.written_empty);
        return;
      }
    }
    KeyWriter::Write(out, key.written);
    WriteJson(out, field);
  });
  out.EndObject();
}

template <typename Writer, typename T>
void WriteMap(Writer& out, const T& map) {
  std::vector<const typename T::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  out.BeginObject();
  for (const auto* entry : entries) {
    if (out.Failed()) break;
    out.Key(entry->first);
    WriteJson(out, entry->second);
  }
  out.EndObject();
}

template <typename Writer, typename T>
void WriteJson(Writer& out, const T& value) {
  if (out.Failed()) return;  // also ends the recursion of too deep values
  if constexpr (std::is_same_v<T, bool>) {
    out.Bool(value);
  } else if constexpr (std::is_enum_v<T>) {
    WriteJson(out, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out.Int(value);
  } else if constexpr (std::is_integral_v<T>) {
    out.Uint(value);
  } else if constexpr (std::is_same_v<T, float>) {
    out.Float(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    out.Double(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out.String(std::string_view(value));
  } else if constexpr (kIsBytes<T>) {
    out.String(
        EncodeBase64(std::string_view(reinterpret_cast<const char*>(value.data()), value.size())));
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    out.String(FormatJsonTime(value));
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if (value.text.empty()) {
      out.Null();
    } else {
      out.Raw(value.text);
    }
  } else if constexpr (IsOptional<T>::value || IsSharedPointer<T>::value) {
    if (value) {
      WriteJson(out, *value);
    } else {
      out.Null();
    }
  } else if constexpr (IsList<T>::value) {
    out.BeginArray();
    for (const auto& entry : value) {
      if (out.Failed()) break;
      WriteJson(out, entry);
    }
    out.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    WriteMap(out, value);
  } else if constexpr (DescribedRecord<T>) {
    WriteRecord(out, value);
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form");
  }
}

template <typename T>
Result<void> ReadJson(const JsonNode& node, T* target, int depth);

template <typename T>
Result<void> ReadRecord(const JsonNode& node, T* record, int depth) {
  if (node.Kind() != JsonKind::kObject) return TypeError(node, RecordName<T>());
  const std::vector<FieldKey>& keys = FieldKeys(*record);
  Error failure;
  size_t index = 0;
  ForEachFlatField(*record, [&](const FieldInfo&, auto& field) {
    const FieldKey& key = keys[index++];
    if (failure || key.skip) return;
    std::optional<JsonNode> member = node.Find(key.name);
    if (!member) return;
    Result<void> read = ReadJson(*member, &field, depth + 1);
    if (!read.ok()) failure = read.error();
  });
  if (failure) return failure;
  return Ok();
}

template <typename T>
Result<void> ReadNumber(const JsonNode& node, T* target) {
  if (node.Kind() != JsonKind::kNumber) return TypeError(node, TypeName<T>());
  if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::optional<int64_t> value = node.Int();
    if (!value || *value < std::numeric_limits<T>::min() ||
        *value > std::numeric_limits<T>::max()) {
      return TypeError(node, TypeName<T>());
    }
    *target = static_cast<T>(*value);
  } else if constexpr (std::is_integral_v<T>) {
    std::optional<uint64_t> value = node.Uint();
    if (!value || *value > std::numeric_limits<T>::max()) return TypeError(node, TypeName<T>());
    *target = static_cast<T>(*value);
  } else {
    T value = static_cast<T>(node.Double());
    if (!std::isfinite(value)) return TypeError(node, TypeName<T>());  // beyond T's range
    *target = value;
  }
  return Ok();
}

template <typename T>
Result<void> ReadList(const JsonNode& node, T* target, int depth) {
  if (node.Kind() != JsonKind::kArray) return TypeError(node, TypeName<T>());
  T values;
  values.resize(node.Size());
  for (size_t i = 0; i < values.size(); ++i) TRY(ReadJson(node.At(i), &values[i], depth + 1));
  *target = std::move(values);
  return Ok();
}

template <typename T>
Result<void> ReadJson(const JsonNode& node, T* target, int depth) {
  if (depth > kMaxJsonDepth) return ErrJsonTooDeep;
  if constexpr (IsOptional<T>::value || IsSharedPointer<T>::value) {
    if (node.IsNull()) {
      target->reset();
      return Ok();
    }
    using Held = std::remove_cvref_t<decltype(**target)>;
    Held value{};
    TRY(ReadJson(node, &value, depth));  // the same JSON value, no deeper
    if constexpr (IsOptional<T>::value) {
      *target = std::move(value);
    } else {
      *target = std::make_shared<Held>(std::move(value));
    }
    return Ok();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    target->text = node.Dump();
    return Ok();
  } else {
    if (node.IsNull()) return Ok();  // null leaves the target as it was
    if constexpr (std::is_same_v<T, bool>) {
      if (node.Kind() != JsonKind::kBool) return TypeError(node, "bool");
      *target = node.Bool();
    } else if constexpr (std::is_enum_v<T>) {
      std::underlying_type_t<T> value{};
      TRY(ReadNumber(node, &value));
      *target = static_cast<T>(value);
    } else if constexpr (std::is_arithmetic_v<T>) {
      TRY(ReadNumber(node, target));
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (node.Kind() != JsonKind::kString) return TypeError(node, "string");
      *target = node.String();
    } else if constexpr (kIsBytes<T>) {
      if (node.Kind() != JsonKind::kString) return TypeError(node, "[]uint8");
      std::string bytes = TRY(DecodeBase64(node.String()));
      target->assign(bytes.begin(), bytes.end());
    } else if constexpr (std::is_same_v<T, TimePoint>) {
      if (node.Kind() != JsonKind::kString) return TypeError(node, "time");
      *target = TRY(ParseJsonTime(node.String()));
    } else if constexpr (IsList<T>::value) {
      TRY(ReadList(node, target, depth));
    } else if constexpr (IsStringMap<T>::value) {
      if (node.Kind() != JsonKind::kObject) return TypeError(node, TypeName<T>());
      for (size_t i = 0; i < node.Size(); ++i) {
        typename T::mapped_type value{};
        TRY(ReadJson(node.MemberValue(i), &value, depth + 1));
        (*target)[node.MemberKey(i)] = std::move(value);
      }
    } else if constexpr (DescribedRecord<T>) {
      TRY(ReadRecord(node, target, depth));
    } else {
      static_assert(sizeof(T) == 0, "this type has no JSON form");
    }
    return Ok();
  }
}

}  // namespace json_internal

template <typename T>
Result<std::string> EncodeJson(const T& value) {
  JsonWriter out;
  json_internal::WriteJson(out, value);
  return std::move(out).Finish();
}

// The same text in `out`, whose storage is reused; `out` holds nothing
// meaningful after a failure.
template <typename T>
Result<void> EncodeJsonTo(const T& value, std::string& out) {
  JsonWriter writer(std::move(out));
  json_internal::WriteJson(writer, value);
  out = TRY(std::move(writer).Finish());
  return Ok();
}

// The same, also handing the text to `sink` in pieces as it is written (see
// JsonWriter::StreamTo).
template <typename T>
Result<void> EncodeJsonTo(const T& value, std::string& out, JsonWriter::PieceSink sink,
                          void* context) {
  JsonWriter writer(std::move(out));
  writer.StreamTo(sink, context);
  json_internal::WriteJson(writer, value);
  out = TRY(std::move(writer).Finish());
  return Ok();
}

// Decodes into *target; on failure *target may be partly written, as with
// the usual decoders.
template <typename T>
Result<void> DecodeJson(std::string_view text, T* target) {
  JsonDocument document = TRY(JsonDocument::Parse(text));
  return json_internal::ReadJson(document.Root(), target, 0);
}

}  // namespace base
