#pragma once
// JSON for the values that weft stores and persists: storages, persisted
// states and encryption input. Texts are written with the standard settings
// of the framework: map keys sorted, "<", ">" and "&" escaped as \u003c,
// \u003e and \u0026, byte lists as padded standard Base64, times as RFC 3339.
//
//   base::Result<std::string> json = weft::app::EncodeJson(std::vector<int>{1, 2});
//   std::vector<int> back;
//   TRY(weft::app::DecodeJson(*json, &back));
//
// Supported kinds: bool, integers, floats (NaN and infinities fail), texts,
// byte lists (std::vector<uint8_t>), lists, maps with text keys, optionals
// (null when empty), `TimePoint`, `RawJson`, and records described with
// LARIMO_RECORD (json tags: a name, "-" to skip, "omitempty"). Decoding
// follows the usual rules: unknown members are ignored, null leaves the
// target unchanged, members match field names exactly first, then without
// regard to case.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/record/record.h"

namespace weft::app {

// A point in time. The default value (the clock's epoch) stands for "no time
// at all", written as "0001-01-01T00:00:00Z" and read back as the default.
using TimePoint = std::chrono::system_clock::time_point;

// A JSON text embedded as it stands (a persisted state's value).
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// Nesting deeper than this is rejected when reading and writing.
inline constexpr int kMaxJsonDepth = 512;

// "2006-01-02T15:04:05.999999999Z07:00" with fractional seconds only when they
// are not zero; UTC is written as "Z".
std::string FormatRfc3339(TimePoint time);
base::Result<TimePoint> ParseRfc3339(std::string_view text);

std::string EncodeBase64(std::string_view bytes);
base::Result<std::string> DecodeBase64(std::string_view text);

// Builds one JSON text. A failure (an unsupported float, bad raw JSON) is
// kept and returned by Finish; later calls are ignored.
class JsonWriter {
 public:
  void Null() { Value("null"); }
  void Bool(bool value) { Value(value ? "true" : "false"); }
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Double(double value);
  void String(std::string_view value);
  // Checked to be one JSON value; embedded without change.
  void Raw(std::string_view json);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  void Fail(base::Error error);

  base::Result<std::string> Finish() &&;

 private:
  void Value(std::string_view text);
  void Separate();

  std::string out_;
  std::vector<bool> first_;  // one entry per open array or object
  bool after_key_ = false;
  base::Error error_;
};

// A parsed JSON document; nodes are views into it and live as long as it.
class JsonDocument;

// A read-only view of one value of a JsonDocument.
class JsonNode {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::kNull; }
  bool Bool() const;
  // Integers that the text holds exactly; false when the number is not one.
  bool Int(int64_t* out) const;
  bool Uint(uint64_t* out) const;
  double Double() const;
  const std::string& String() const;
  size_t Size() const;  // entries of an array or object
  JsonNode At(size_t index) const;
  // Calls fn(key, value) for each member in text order.
  template <typename Fn>
  void ForEachMember(Fn&& fn) const {
    for (size_t i = 0; i < Size(); ++i) fn(MemberKey(i), MemberValue(i));
  }
  const std::string& MemberKey(size_t index) const;
  JsonNode MemberValue(size_t index) const;
  // The member named `key`, exactly or else ignoring ASCII case.
  std::optional<JsonNode> Find(std::string_view key) const;
  // The value written back as compact JSON.
  std::string Dump() const;
  // "string", "number", ... for error texts.
  std::string_view KindName() const;

 private:
  friend class JsonDocument;
  explicit JsonNode(const void* node) : node_(node) {}
  const void* node_;  // a nlohmann::ordered_json inside the document
};

class JsonDocument {
 public:
  static base::Result<JsonDocument> Parse(std::string_view text);
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();
  JsonNode Root() const;

 private:
  struct Impl;
  explicit JsonDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace internal {

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <typename V, typename H, typename E, typename A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
template <typename T>
struct IsOptionalValue : std::false_type {};
template <typename T>
struct IsOptionalValue<std::optional<T>> : std::true_type {};

base::Error JsonTypeError(const JsonNode& node, std::string_view target);

template <typename T>
bool IsEmptyForJson(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value ||
                       IsStringMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptionalValue<T>::value) {
    return !value.has_value();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return value.text.empty();
  } else {
    return false;  // records and times are never empty, as in the usual rules
  }
}

template <typename T>
void WriteJson(JsonWriter& out, const T& value);

template <typename T>
void WriteRecord(JsonWriter& out, const T& record) {
  out.BeginObject();
  base::ForEachFlatField(record, [&](const base::FieldInfo& info, const auto& field) {
    std::string_view tag = info.tag.Get("json");
    std::string_view name = base::TagName(tag);
    if (name == "-") return;
    if (name.empty()) name = info.name;
    if (base::TagHasOption(tag, "omitempty") && IsEmptyForJson(field)) return;
    out.Key(name);
    WriteJson(out, field);
  });
  out.EndObject();
}

template <typename T>
void WriteJson(JsonWriter& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.Bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out.Int(value);
  } else if constexpr (std::is_integral_v<T>) {
    out.Uint(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    out.Double(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    out.String(value);
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    out.String(std::string_view(value));
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    out.String(
        EncodeBase64(std::string_view(reinterpret_cast<const char*>(value.data()), value.size())));
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    out.String(FormatRfc3339(value));
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if (value.text.empty()) {
      out.Null();
    } else {
      out.Raw(value.text);
    }
  } else if constexpr (IsOptionalValue<T>::value) {
    if (value) {
      WriteJson(out, *value);
    } else {
      out.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    out.BeginArray();
    for (const auto& entry : value) WriteJson(out, entry);
    out.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    std::vector<const typename T::value_type*> entries;
    entries.reserve(value.size());
    for (const auto& entry : value) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    out.BeginObject();
    for (const auto* entry : entries) {
      out.Key(entry->first);
      WriteJson(out, entry->second);
    }
    out.EndObject();
  } else if constexpr (base::DescribedRecord<T>) {
    WriteRecord(out, value);
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form");
  }
}

template <typename T>
base::Result<void> ReadJson(const JsonNode& node, T* target, int depth);

template <typename T>
base::Result<void> ReadRecord(const JsonNode& node, T* record, int depth) {
  if (node.kind() != JsonNode::Kind::kObject) return JsonTypeError(node, base::RecordName<T>());
  base::Error failure;
  base::ForEachFlatField(*record, [&](const base::FieldInfo& info, auto& field) {
    if (failure) return;
    std::string_view name = base::TagName(info.tag.Get("json"));
    if (name == "-") return;
    if (name.empty()) name = info.name;
    std::optional<JsonNode> member = node.Find(name);
    if (!member) return;
    base::Result<void> read = ReadJson(*member, &field, depth + 1);
    if (!read.ok()) failure = read.error();
  });
  if (failure) return failure;
  return base::Ok();
}

template <typename T>
base::Result<void> ReadJson(const JsonNode& node, T* target, int depth) {
  if (depth > kMaxJsonDepth) return base::Error::New("json: nesting too deep");
  using Kind = JsonNode::Kind;
  if constexpr (IsOptionalValue<T>::value) {
    if (node.IsNull()) {
      target->reset();
      return base::Ok();
    }
    typename T::value_type value{};
    TRY(ReadJson(node, &value, depth + 1));
    *target = std::move(value);
    return base::Ok();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    target->text = node.Dump();
    return base::Ok();
  } else {
    if (node.IsNull()) return base::Ok();  // null leaves the target as it was
    if constexpr (std::is_same_v<T, bool>) {
      if (node.kind() != Kind::kBool) return JsonTypeError(node, "bool");
      *target = node.Bool();
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      int64_t value = 0;
      if (node.kind() != Kind::kNumber || !node.Int(&value) ||
          value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        return JsonTypeError(node, base::TypeName<T>());
      }
      *target = static_cast<T>(value);
    } else if constexpr (std::is_integral_v<T>) {
      uint64_t value = 0;
      if (node.kind() != Kind::kNumber || !node.Uint(&value) ||
          value > std::numeric_limits<T>::max()) {
        return JsonTypeError(node, base::TypeName<T>());
      }
      *target = static_cast<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (node.kind() != Kind::kNumber) return JsonTypeError(node, base::TypeName<T>());
      *target = static_cast<T>(node.Double());
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (node.kind() != Kind::kString) return JsonTypeError(node, "string");
      *target = node.String();
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      if (node.kind() != Kind::kString) return JsonTypeError(node, "[]uint8");
      std::string bytes = TRY(DecodeBase64(node.String()));
      target->assign(bytes.begin(), bytes.end());
    } else if constexpr (std::is_same_v<T, TimePoint>) {
      if (node.kind() != Kind::kString) return JsonTypeError(node, "time");
      *target = TRY(ParseRfc3339(node.String()));
    } else if constexpr (IsVector<T>::value) {
      if (node.kind() != Kind::kArray) return JsonTypeError(node, base::TypeName<T>());
      T values(node.Size());
      for (size_t i = 0; i < values.size(); ++i) TRY(ReadJson(node.At(i), &values[i], depth + 1));
      *target = std::move(values);
    } else if constexpr (IsStringMap<T>::value) {
      if (node.kind() != Kind::kObject) return JsonTypeError(node, base::TypeName<T>());
      for (size_t i = 0; i < node.Size(); ++i) {
        typename T::mapped_type value{};
        TRY(ReadJson(node.MemberValue(i), &value, depth + 1));
        (*target)[node.MemberKey(i)] = std::move(value);
      }
    } else if constexpr (base::DescribedRecord<T>) {
      TRY(ReadRecord(node, target, depth));
    } else {
      static_assert(sizeof(T) == 0, "this type has no JSON form");
    }
    return base::Ok();
  }
}

}  // namespace internal

template <typename T>
base::Result<std::string> EncodeJson(const T& value) {
  JsonWriter out;
  internal::WriteJson(out, value);
  return std::move(out).Finish();
}

// Decodes into *target; on failure *target may be partly written, as with
// the usual decoders.
template <typename T>
base::Result<void> DecodeJson(std::string_view text, T* target) {
  JsonDocument document = TRY(JsonDocument::Parse(text));
  return internal::ReadJson(document.Root(), target, 0);
}

}  // namespace weft::app
