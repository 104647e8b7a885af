#pragma once
// Configuration records as KDL: the commented default-values dump, the
// template writer that keeps a template's hand-written part, the formatter
// that re-lays a document out with the records' field names, a reader of
// documents into records, and the merge of non-zero values over defaults.
// All of them walk any record described with LARIMO_RECORD, reading each
// field's `kdl` tag (node name, "-" for run-time fields, the options
// "omitempty" and "multiple") and its `doc` text.
//
//   std::string dump = vantic::shared::KdlCfgDump(vantic::shared::DefaultConfig());
//   TRY(vantic::shared::KdlTplWrite(dir + "/config.tpl.kdl", kTemplate, defaults));
//   std::string text = TRY(vantic::shared::TryKdlFormat(src, defaults));  // never a message
//   AppConfig cfg;
//   TRY(vantic::shared::ReadKdlConfig(file_text, &cfg));
//   vantic::shared::MergeNonZero(cfg, &defaults);
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/kdl/kdl.h"
#include "base/record/record.h"
#include "base/slog/level.h"
#include "morvex/pkg/machine/mutation.h"

namespace vantic::shared {

// The dump: "/*", one line per setting with its documentation as "// "
// lines, "*/". Run-time fields, empty lists, absent links and zero
// omitempty fields are left out.
template <base::DescribedRecord T>
std::string KdlCfgDump(const T& cfg);

// Keeps the file's hand-written part (everything before the default-values
// banner; the built-in `tpl` when the file cannot be read), appends the
// banner and the dump of `cfg`, and writes the file (0644) unless it already
// holds exactly that text.
template <base::DescribedRecord T>
base::Result<void> KdlTplWrite(const std::string& path, std::string_view tpl, const T& cfg);

// Re-lays a KDL document out: two spaces per level, nodes with properties
// or children as blocks, one setting per line, names spelled as the fields
// of T's records. A document that does not parse gives the one-line text
// "kdlfmt: parse error: ...": never store that result; use TryKdlFormat.
template <base::DescribedRecord T>
std::string KdlFormat(std::string_view src, const T& cfg);
// The same with the parse error as an error.
template <base::DescribedRecord T>
base::Result<std::string> TryKdlFormat(std::string_view src, const T& cfg);

// Reads a document into `cfg`: each node sets the field of its name (exact,
// else ignoring case), properties of a record's node set its fields too.
// Unknown nodes, run-time fields and values of the wrong kind are errors
// naming the node's path; `cfg` is left unchanged on error.
template <base::DescribedRecord T>
base::Result<void> ReadKdlConfig(std::string_view text, T* cfg);

// Lays every non-zero value of `over` onto `target`, record by record; a
// zero value (false, 0, "", an empty list) leaves the target's value.
// Links to other records (the Root links) are not followed.
template <base::DescribedRecord T>
void MergeNonZero(const T& over, T* target);

// ---- implementation ----

namespace kdl_internal {

struct FieldKdl {
  std::string_view name;  // node name: the tag's first word, else the field name
  bool skip = false;      // `kdl:"-"`
  bool omitempty = false;
  std::string_view doc;
};
FieldKdl ReadFieldKdl(const base::FieldInfo& info);

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};
template <typename T, size_t N>
struct IsVector<std::array<T, N>> : std::true_type {
  using Element = T;
};

template <typename T>
struct IsLink : std::false_type {};
template <typename T>
struct IsLink<T*> : std::true_type {
  using Target = T;
};
template <typename T>
struct IsLink<std::shared_ptr<T>> : std::true_type {
  using Target = T;
};
template <typename T>
struct IsLink<std::unique_ptr<T>> : std::true_type {
  using Target = T;
};
template <typename T>
struct IsLink<std::optional<T>> : std::true_type {
  using Target = T;
};

template <typename T>
bool IsZero(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return value == T{};
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value) {
    return value.empty();
  } else if constexpr (IsLink<T>::value) {
    return !value;
  } else if constexpr (std::is_same_v<T, morvex::machine::LogLevel>) {
    return value.value == 0;
  } else if constexpr (std::is_same_v<T, base::slog::Level>) {
    return value.Value() == 0;
  } else if constexpr (std::equality_comparable<T>) {
    return value == T{};
  } else {
    return false;
  }
}

// The dump's scalar forms (strings quoted with the dump's escapes).
std::string DurationForm(std::chrono::nanoseconds duration);
std::string QuoteForDump(std::string_view text);
std::string FloatForm(double value);
std::string IntegerForm(int64_t value);
std::string UnsignedForm(uint64_t value);
std::string AnyForm(const std::string& default_text);

template <typename V>
std::string ScalarForm(const V& value) {
  if constexpr (std::is_same_v<V, std::chrono::nanoseconds>) {
    return DurationForm(value);
  } else if constexpr (std::is_same_v<V, base::slog::Level>) {
    return QuoteForDump(value.String());
  } else if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, morvex::machine::LogLevel>) {
    return IntegerForm(value.value);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return IntegerForm(value);
  } else if constexpr (std::is_integral_v<V>) {
    return UnsignedForm(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    return FloatForm(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return QuoteForDump(value);
  } else if constexpr (base::IsFormattable<V>()) {
    return AnyForm(base::Sprintf("%v", value));
  } else {
    return AnyForm("<" + base::TypeName<V>() + ">");
  }
}

class Dumper {
 public:
  void Line(int depth, std::string_view text);
  void Doc(int depth, std::string_view doc);
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

template <typename R>
void DumpRecord(Dumper& d, const R& record, int depth);

template <typename V>
void DumpValue(Dumper& d, std::string_view name, std::string_view doc, const V& value, int depth) {
  if constexpr (IsLink<V>::value) {
    if (!value) return;  // an absent link writes nothing, not even its documentation
    DumpValue(d, name, doc, *value, depth);
  } else if constexpr (IsVector<V>::value) {
    using E = typename IsVector<V>::Element;
    d.Doc(depth, doc);
    if constexpr (base::DescribedRecord<E>) {
      for (const E& element : value) DumpValue(d, name, "", element, depth);
    } else {
      std::string line(name);
      for (const E& element : value) line += " " + ScalarForm(element);
      d.Line(depth, line);
    }
  } else if constexpr (base::DescribedRecord<V>) {
    d.Doc(depth, doc);
    d.Line(depth, std::string(name) + " {");
    DumpRecord(d, value, depth + 1);
    d.Line(depth, "}");
  } else {
    d.Doc(depth, doc);
    d.Line(depth, std::string(name) + " " + ScalarForm(value));
  }
}

template <typename R>
void DumpRecord(Dumper& d, const R& record, int depth) {
  base::ForEachField(record, [&](const base::FieldInfo& info, const auto& value) {
    using V = std::remove_cvref_t<decltype(value)>;
    if constexpr (base::DescribedRecord<V>) {
      if (info.embedded) {
        DumpRecord(d, value, depth);
        return;
      }
    }
    FieldKdl kdl = ReadFieldKdl(info);
    if (kdl.skip) return;
    if constexpr (IsVector<V>::value) {
      if (value.size() == 0) return;
    }
    if (kdl.omitempty && IsZero(value)) return;
    DumpValue(d, kdl.name, kdl.doc, value, depth);
  });
}

using NameMap = std::map<std::string, std::string>;
std::string Lower(std::string_view text);

template <typename R>
void CollectNames(const R& record, NameMap& names) {
  base::ForEachField(record, [&](const base::FieldInfo& info, const auto& value) {
    using V = std::remove_cvref_t<decltype(value)>;
    FieldKdl kdl = ReadFieldKdl(info);
    if (kdl.skip) return;
    std::string_view tag_name = base::TagName(info.tag.Get("kdl"));
    names[Lower(tag_name.empty() ? info.name : tag_name)] = std::string(info.name);
    if constexpr (base::DescribedRecord<V>) {
      CollectNames(value, names);
    } else if constexpr (IsLink<V>::value) {
      using Target = typename IsLink<V>::Target;
      if constexpr (base::DescribedRecord<Target>) {
        if (value) CollectNames(*value, names);
      }
    } else if constexpr (IsVector<V>::value) {
      using E = typename IsVector<V>::Element;
      if constexpr (base::DescribedRecord<E>) CollectNames(E{}, names);
    }
  });
}

std::string FormatWithNames(std::string_view src, const NameMap& names, base::Error* error);
base::Result<void> WriteTemplate(const std::string& path, std::string_view tpl,
                                 std::string_view dump);

// ---- reading ----

base::Result<void> ReadScalar(const base::KdlValue& value, std::string* out);
base::Result<void> ReadScalar(const base::KdlValue& value, bool* out);
base::Result<void> ReadScalar(const base::KdlValue& value, int64_t* out);
base::Result<void> ReadScalar(const base::KdlValue& value, uint64_t* out);
base::Result<void> ReadScalar(const base::KdlValue& value, double* out);
base::Result<void> ReadScalar(const base::KdlValue& value, std::chrono::nanoseconds* out);
base::Result<void> ReadScalar(const base::KdlValue& value, base::slog::Level* out);
base::Result<void> ReadScalar(const base::KdlValue& value,
                              std::chrono::system_clock::time_point* out);
base::Error NodeError(std::string_view path, const base::Error& cause);
base::Error UnknownNode(std::string_view path);
bool NameMatches(std::string_view field, std::string_view node, bool exact);

template <typename V>
base::Result<void> ReadValue(const base::KdlValue& kdl, V* out) {
  if constexpr (std::is_same_v<V, morvex::machine::LogLevel>) {
    return ReadScalar(kdl, &out->value);
  } else if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::string> ||
                       std::is_same_v<V, std::chrono::nanoseconds> ||
                       std::is_same_v<V, base::slog::Level> ||
                       std::is_same_v<V, std::chrono::system_clock::time_point>) {
    return ReadScalar(kdl, out);
  } else if constexpr (std::is_integral_v<V>) {
    using Wide = std::conditional_t<std::is_signed_v<V>, int64_t, uint64_t>;
    Wide wide = 0;
    TRY(ReadScalar(kdl, &wide));
    if (wide < Wide(std::numeric_limits<V>::min()) || wide > Wide(std::numeric_limits<V>::max())) {
      return base::Errorf("%d is out of range", wide);
    }
    *out = static_cast<V>(wide);
    return base::Ok();
  } else if constexpr (std::is_floating_point_v<V>) {
    double wide = 0;
    TRY(ReadScalar(kdl, &wide));
    // A double past a float's range has no float value (the conversion is
    // undefined).
    if (wide > double(std::numeric_limits<V>::max()) ||
        wide < -double(std::numeric_limits<V>::max())) {
      return base::Errorf("%v is out of range", wide);
    }
    *out = static_cast<V>(wide);
    return base::Ok();
  } else {
    return base::Errorf("a value of type %s cannot be configured", base::TypeName<V>());
  }
}

template <typename R>
base::Result<void> ReadRecord(const base::KdlNode* self, const std::vector<base::KdlNode>& nodes,
                              R* record, const std::string& path);

template <typename V>
base::Result<void> ReadField(const base::KdlNode& node, V* out, const std::string& path) {
  if constexpr (IsVector<V>::value) {
    using E = typename IsVector<V>::Element;
    if constexpr (base::DescribedRecord<E>) {
      E element{};
      TRY(ReadRecord(&node, node.children, &element, path));
      out->push_back(std::move(element));
    } else {
      V list{};
      for (const base::KdlValue& arg : node.args) {
        E element{};
        TRY(ReadValue(arg, &element));
        list.push_back(std::move(element));
      }
      *out = std::move(list);
    }
    return base::Ok();
  } else if constexpr (base::DescribedRecord<V>) {
    return ReadRecord(&node, node.children, out, path);
  } else {
    if (node.args.size() != 1 || !node.children.empty()) {
      return base::Errorf("takes one value, got %d", node.args.size());
    }
    return ReadValue(node.args[0], out);
  }
}

// Finds the field of `name` among the record's fields (embedded records'
// fields in place) and calls `apply(field_path, value&)`; false when no
// field has that name. Exact names win over case-insensitive matches.
template <typename R, typename Apply>
base::Result<bool> WithField(R& record, std::string_view name, const std::string& path,
                             Apply&& apply) {
  for (bool exact : {true, false}) {
    bool found = false;
    base::Result<void> result;
    base::ForEachFlatField(record, [&](const base::FieldInfo& info, auto& value) {
      if (found) return;
      FieldKdl kdl = ReadFieldKdl(info);
      if (!NameMatches(kdl.name, name, exact)) return;
      found = true;
      std::string field_path =
          path.empty() ? std::string(kdl.name) : path + "." + std::string(kdl.name);
      if (kdl.skip) {
        result = base::Errorf("config %s: set at run time, not in the file", field_path);
        return;
      }
      result = apply(field_path, value);
    });
    if (found) {
      if (!result.ok()) return result.error();
      return true;
    }
  }
  return false;
}

template <typename R>
base::Result<void> ReadRecord(const base::KdlNode* self, const std::vector<base::KdlNode>& nodes,
                              R* record, const std::string& path) {
  if (self != nullptr && !self->args.empty()) {
    return NodeError(path, base::Errorf("a section takes no arguments"));
  }
  if (self != nullptr) {
    for (const auto& prop : self->props) {
      // Named references, not a structured binding: lambdas below use them.
      const std::string& key = prop.first;
      const base::KdlValue& value = prop.second;
      bool found =
          TRY(WithField(*record, key, path, [&](const std::string& field_path, auto& field) {
            using V = std::remove_cvref_t<decltype(field)>;
            if constexpr (base::DescribedRecord<V> || IsVector<V>::value || IsLink<V>::value) {
              return base::Result<void>(
                  NodeError(field_path, base::Errorf("cannot be a property")));
            } else {
              base::Result<void> read = ReadValue(value, &field);
              if (!read.ok()) return base::Result<void>(NodeError(field_path, read.error()));
              return base::Result<void>();
            }
          }));
      if (!found) return UnknownNode(path.empty() ? key : path + "." + key);
    }
  }
  for (const base::KdlNode& node : nodes) {
    bool found =
        TRY(WithField(*record, node.name, path, [&](const std::string& field_path, auto& field) {
          using V = std::remove_cvref_t<decltype(field)>;
          if constexpr (IsLink<V>::value) {
            return base::Result<void>(
                NodeError(field_path, base::Errorf("links are not configured")));
          } else {
            base::Result<void> read = ReadField(node, &field, field_path);
            if (!read.ok()) {
              if (base::Is(read.error(), base::ErrKdlSyntax)) return read;  // already located
              return base::Result<void>(NodeError(field_path, read.error()));
            }
            return base::Result<void>();
          }
        }));
    if (!found) return UnknownNode(path.empty() ? node.name : path + "." + node.name);
  }
  return base::Ok();
}

template <typename V>
void MergeFieldValue(const V& over, V* target);

template <typename R>
void MergeRecord(const R& over, R* target) {
  std::apply(
      [&](const auto&... field) { (MergeFieldValue(field.Of(over), &field.Of(*target)), ...); },
      R::RecordFields());
}

template <typename V>
void MergeFieldValue(const V& over, V* target) {
  if constexpr (std::is_pointer_v<V>) {
    return;  // links to the owner stay the target's
  } else if constexpr (base::DescribedRecord<V>) {
    MergeRecord(over, target);
  } else {
    if (!IsZero(over)) *target = over;
  }
}

}  // namespace kdl_internal

template <base::DescribedRecord T>
std::string KdlCfgDump(const T& cfg) {
  kdl_internal::Dumper d;
  d.Line(0, "/*");
  kdl_internal::DumpRecord(d, cfg, 0);
  d.Line(0, "*/");
  return d.Take();
}

template <base::DescribedRecord T>
base::Result<void> KdlTplWrite(const std::string& path, std::string_view tpl, const T& cfg) {
  return kdl_internal::WriteTemplate(path, tpl, KdlCfgDump(cfg));
}

template <base::DescribedRecord T>
std::string KdlFormat(std::string_view src, const T& cfg) {
  kdl_internal::NameMap names;
  kdl_internal::CollectNames(cfg, names);
  base::Error error;
  return kdl_internal::FormatWithNames(src, names, &error);
}

template <base::DescribedRecord T>
base::Result<std::string> TryKdlFormat(std::string_view src, const T& cfg) {
  kdl_internal::NameMap names;
  kdl_internal::CollectNames(cfg, names);
  base::Error error;
  std::string text = kdl_internal::FormatWithNames(src, names, &error);
  if (error) return error;
  return text;
}

template <base::DescribedRecord T>
base::Result<void> ReadKdlConfig(std::string_view text, T* cfg) {
  base::KdlDocument doc = TRY(base::ParseKdl(text));
  T read = *cfg;
  TRY(kdl_internal::ReadRecord(nullptr, doc.nodes, &read, ""));
  *cfg = std::move(read);
  return base::Ok();
}

template <base::DescribedRecord T>
void MergeNonZero(const T& over, T* target) {
  kdl_internal::MergeRecord(over, target);
}

}  // namespace vantic::shared
