#pragma once
// Record descriptions: a record lists its fields in order, each with a name
// and a tag string of annotations, and may list its methods by name. Argument
// logging, encodings, schemas, configuration, database rows and the formatter
// read records through this one facility.
//
//   struct Point {
//     int x = 0;
//     std::string label;
//     LARIMO_RECORD(Point, "geo.Point",
//                   LARIMO_FIELD(x, R"(json:"x" log:"x")"),
//                   LARIMO_FIELD(label, R"(json:"label,omitempty")"))
//   };
//   base::ForEachField(point, [](const base::FieldInfo& info, auto& value) { ... });
//
// Tags use the familiar `key:"value" key2:"value2"` form; `Tag::Get("json")`
// answers the quoted value. A record that extends another (public
// inheritance) lists it with LARIMO_EMBED(Base) where the base's fields
// belong in order. Methods found by name:
//
//   struct Handlers {
//     void StartState(Event* e);
//     LARIMO_METHODS(Handlers, LARIMO_METHOD(StartState))
//   };
//   base::ForEachMethod<Handlers>([](std::string_view name, auto pointer) { ... });
//
// A derived record chains its base's methods with LARIMO_INHERIT(Base) as
// the last entry; names listed before it override the base's.
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace base {

// A read-only view of a tag string such as `json:"name,omitempty" log:"n"`.
class Tag {
 public:
  constexpr Tag() = default;
  constexpr explicit Tag(std::string_view raw) : raw_(raw) {}
  // The value under `key`; empty when the key is absent.
  std::string_view Get(std::string_view key) const;
  // Whether `key` is present (possibly with an empty value).
  bool Has(std::string_view key) const;
  std::string_view Raw() const { return raw_; }

 private:
  bool Lookup(std::string_view key, std::string_view* value) const;
  std::string_view raw_;
};

// The first comma-separated item of a tag value ("name" of "name,omitempty")
// and whether an option follows it.
std::string_view TagName(std::string_view value);
bool TagHasOption(std::string_view value, std::string_view option);

struct FieldInfo {
  std::string_view name;
  Tag tag;
  bool embedded = false;  // a base record whose fields belong here in order
};

template <typename Record, typename Member>
struct FieldDescription {
  FieldInfo info;
  Member Record::*pointer;
  using Type = Member;
  Member& Of(Record& record) const { return record.*pointer; }
  const Member& Of(const Record& record) const { return record.*pointer; }
};

template <typename Record, typename Base>
struct EmbedDescription {
  FieldInfo info;
  using Type = Base;
  Base& Of(Record& record) const { return static_cast<Base&>(record); }
  const Base& Of(const Record& record) const { return static_cast<const Base&>(record); }
};

template <typename Record, typename Member>
constexpr FieldDescription<Record, Member> MakeField(std::string_view name, Member Record::*pointer,
                                                     std::string_view tag = {}) {
  return {FieldInfo{name, Tag(tag), false}, pointer};
}

// An embedded record is named after its type, without the package.
template <typename Record, typename Base>
constexpr EmbedDescription<Record, Base> MakeEmbed(std::string_view type_name) {
  static_assert(std::is_base_of_v<Base, Record>, "an embedded record must be a base class");
  size_t dot = type_name.rfind('.');
  std::string_view name = dot == std::string_view::npos ? type_name : type_name.substr(dot + 1);
  return {FieldInfo{name, Tag(), true}};
}

template <typename Record, typename Pointer>
struct MethodDescription {
  std::string_view name;
  Pointer pointer;
};

template <typename Record, typename Pointer>
constexpr MethodDescription<Record, Pointer> MakeMethod(std::string_view name, Pointer pointer) {
  return {name, pointer};
}

// Whether T was described with LARIMO_RECORD.
template <typename T>
concept DescribedRecord = requires {
  T::RecordFields();
  { T::RecordName() } -> std::convertible_to<std::string_view>;
};

// Whether T lists methods with LARIMO_METHODS.
template <typename T>
concept HasMethodTable = requires {
  T::RecordMethods();
};

template <DescribedRecord T>
constexpr std::string_view RecordName() {
  return T::RecordName();
}

template <DescribedRecord T>
constexpr size_t FieldCount() {
  return std::tuple_size_v<decltype(T::RecordFields())>;
}

// Calls `visit(const FieldInfo&, Field&)` for each field in order; embedded
// bases are visited as one field holding the base record.
template <DescribedRecord T, typename Visitor>
void ForEachField(T& record, Visitor&& visit) {
  std::apply([&](const auto&... field) { (visit(field.info, field.Of(record)), ...); },
             T::RecordFields());
}
template <DescribedRecord T, typename Visitor>
void ForEachField(const T& record, Visitor&& visit) {
  std::apply([&](const auto&... field) { (visit(field.info, field.Of(record)), ...); },
             T::RecordFields());
}

// Like ForEachField, but the fields of embedded bases are visited in their
// place instead of the base itself.
template <DescribedRecord T, typename Visitor>
void ForEachFlatField(T& record, Visitor&& visit);
template <DescribedRecord T, typename Visitor>
void ForEachFlatField(const T& record, Visitor&& visit);

namespace internal {
template <typename Visitor>
struct FlatVisitor {
  Visitor& visit;
  template <typename Value>
  void operator()(const FieldInfo& info, Value& value) const {
    if constexpr (DescribedRecord<std::remove_const_t<Value>>) {
      if (info.embedded) {
        ForEachFlatField(value, visit);
        return;
      }
    }
    visit(info, value);
  }
};
}  // namespace internal

template <DescribedRecord T, typename Visitor>
void ForEachFlatField(T& record, Visitor&& visit) {
  ForEachField(record, internal::FlatVisitor<Visitor>{visit});
}
template <DescribedRecord T, typename Visitor>
void ForEachFlatField(const T& record, Visitor&& visit) {
  ForEachField(record, internal::FlatVisitor<Visitor>{visit});
}

// Calls `visit(std::string_view name, auto member_function_pointer)` for each
// method of T's table, derived entries before inherited ones. A name may come
// twice when a derived record overrides a base's method: the first wins.
template <HasMethodTable T, typename Visitor>
void ForEachMethod(Visitor&& visit);

namespace internal {
template <typename Visitor, typename Entry>
void VisitMethod(Visitor& visit, const Entry& entry) {
  if constexpr (requires {
                  entry.name;
                  entry.pointer;
                }) {
    visit(entry.name, entry.pointer);
  } else {
    ForEachMethod<typename Entry::Base>(visit);
  }
}
}  // namespace internal

template <HasMethodTable T, typename Visitor>
void ForEachMethod(Visitor&& visit) {
  std::apply([&](const auto&... entry) { (internal::VisitMethod(visit, entry), ...); },
             T::RecordMethods());
}

}  // namespace base

// Inside a struct: describes its fields. `name` is the record's stable,
// package-qualified type name ("machine.ACheck").
#define LARIMO_RECORD(Type, name, ...)                            \
  static constexpr std::string_view RecordName() { return name; } \
  static constexpr auto RecordFields() {                          \
    using Self [[maybe_unused]] = Type;                           \
    return std::make_tuple(__VA_ARGS__);                          \
  }

// A field entry: the member and an optional tag string.
#define LARIMO_FIELD(member, ...) \
  ::base::MakeField(#member, &Self::member __VA_OPT__(, ) __VA_ARGS__)

// An embedded base record, visited as one field named after the base.
#define LARIMO_EMBED(Base) ::base::MakeEmbed<Self, Base>(Base::RecordName())

// Inside a struct: lists methods found by name.
#define LARIMO_METHODS(Type, ...)         \
  static constexpr auto RecordMethods() { \
    using Self [[maybe_unused]] = Type;   \
    return std::make_tuple(__VA_ARGS__);  \
  }

#define LARIMO_METHOD(method) ::base::MakeMethod<Self>(#method, &Self::method)

// The base's methods, searched after the entries listed before it.
#define LARIMO_INHERIT(BaseType) ::base::internal::Inherit<BaseType>()

namespace base::internal {
template <typename BaseType>
struct Inherit {
  using Base = BaseType;
};
}  // namespace base::internal
