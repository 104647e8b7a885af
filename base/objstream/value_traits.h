#pragma once
// What the object stream knows of a value's type when it is compiled: which
// kinds travel and under what kind name (Kind, Describe), a value's zero
// (IsZero, Clear), whether writing it may send record descriptions and
// whether reading it keeps visitors. The encoder and decoder are built on
// these; callers include objstream.h.
//
//   static_assert(objstream_internal::HoldsRecords<std::vector<Point>>());
//   std::string kind = objstream_internal::Kind<std::vector<Point>>();  // "[]{geo.Point}"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/memory/small_list.h"
#include "base/objstream/field_table.h"
#include "base/record/record.h"

namespace base {

// A list that a reader visits element by element instead of keeping it
// (visited_list.h, which a reader that visits includes).
template <typename T>
struct ObjVisitedList;

namespace objstream_internal {

template <typename V>
concept VectorLike = requires {
  typename V::value_type;
}
&&!std::is_same_v<V, std::string> && std::is_base_of_v<std::vector<typename V::value_type>, V>;

template <typename V>
concept StringMapLike = requires {
  typename V::key_type;
  typename V::mapped_type;
  typename V::key_compare;
}
&&std::is_same_v<typename V::key_type, std::string>&&
    std::is_base_of_v<std::map<std::string, typename V::mapped_type, typename V::key_compare>, V>;

template <typename V>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename V>
struct IsShared : std::false_type {};
template <typename T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <typename V>
struct IsVisited : std::false_type {};
template <typename T>
struct IsVisited<ObjVisitedList<T>> : std::true_type {};
template <typename V>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <typename V>
struct IsTimePoint : std::false_type {};
template <typename C, typename D>
struct IsTimePoint<std::chrono::time_point<C, D>> : std::true_type {};

// A field is left out of the stream with the tag obj:"-".
inline bool Skipped(const FieldInfo& info) { return info.tag.Get("obj") == "-"; }
inline std::string_view WireName(const FieldInfo& info) {
  std::string_view name = info.tag.Get("obj");
  return name.empty() ? info.name : name;
}

template <typename V>
std::string Kind();
template <typename V>
bool IsZero(const V& value);

// Whether writing a V may send a record description: records, and values
// that hold records or any values.
template <typename V>
constexpr bool HoldsRecords() {
  if constexpr (std::is_same_v<V, Any> || DescribedRecord<V>) {
    return true;
  } else if constexpr (IsOptional<V>::value) {
    return HoldsRecords<std::remove_cv_t<typename V::value_type>>();
  } else if constexpr (IsShared<V>::value) {
    return HoldsRecords<std::remove_cv_t<typename V::element_type>>();
  } else if constexpr (StringMapLike<V>) {
    return HoldsRecords<typename V::mapped_type>();
  } else if constexpr (VectorLike<V>) {
    return HoldsRecords<typename V::value_type>();
  } else {
    return false;
  }
}

// Bit i set when the i-th entry of R's RecordFields is not at its zero
// value: the tests compiled in, for a table that is direct.
template <typename R>
uint64_t PresentFields(const R& record) {
  static constexpr auto kFields = R::RecordFields();
  return std::apply(
      [&](const auto&... field) {
        uint64_t mask = 0;
        int i = 0;
        ((mask |= uint64_t{!IsZero(field.Of(record))} << i++), ...);
        return mask;
      },
      kFields);
}

// A record of each described type, made once: the field offsets are
// measured on it. Never destroyed: decoders may run at exit.
template <typename R>
const R& Prototype() {
  static const R& prototype = *new R{};
  return prototype;
}

template <typename R>
std::vector<std::pair<std::string, std::string>> Describe() {
  std::vector<std::pair<std::string, std::string>> fields;
  ForEachFlatField(Prototype<R>(), [&](const FieldInfo& info, const auto& value) {
    if (Skipped(info)) return;
    fields.emplace_back(std::string(WireName(info)), Kind<std::remove_cvref_t<decltype(value)>>());
  });
  return fields;
}

template <typename V>
std::string Kind() {
  if constexpr (std::is_same_v<V, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<V>) {
    return std::is_signed_v<V> ? "int" : "uint";
  } else if constexpr (std::is_floating_point_v<V>) {
    return "float";
  } else if constexpr (std::is_same_v<V, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<V, Error>) {
    return "error";
  } else if constexpr (std::is_same_v<V, Any>) {
    return "any";
  } else if constexpr (IsTimePoint<V>::value) {
    return "time";
  } else if constexpr (IsDuration<V>::value) {
    return "duration";
  } else if constexpr (IsVisited<V>::value) {
    return "[]" + Kind<decltype(V::item)>();
  } else if constexpr (IsSmallList<V>::value) {
    return "[]" + Kind<typename V::value_type>();
  } else if constexpr (IsOptional<V>::value) {
    return Kind<std::remove_cv_t<typename V::value_type>>();
  } else if constexpr (IsShared<V>::value) {
    return Kind<std::remove_cv_t<typename V::element_type>>();
  } else if constexpr (DescribedRecord<V>) {
    return "{" + std::string(V::RecordName()) + "}";
  } else if constexpr (StringMapLike<V>) {
    return "map[string]" + Kind<typename V::mapped_type>();
  } else if constexpr (VectorLike<V>) {
    return "[]" + Kind<typename V::value_type>();
  } else {
    static_assert(sizeof(V) == 0, "this type cannot travel on the object stream");
  }
}

// shared_ptr has element_type, not value_type.
template <typename T>
struct SharedValue {
  using type = T;
};

template <typename V>
bool IsZero(const V& value) {
  if constexpr (std::is_same_v<V, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<V>) {
    return value == V{};
  } else if constexpr (std::is_same_v<V, std::string>) {
    return value.empty();
  } else if constexpr (std::is_same_v<V, Error> || std::is_same_v<V, Any>) {
    return value.IsNil();
  } else if constexpr (IsTimePoint<V>::value) {
    return value.time_since_epoch().count() == 0;
  } else if constexpr (IsDuration<V>::value) {
    return value.count() == 0;
  } else if constexpr (IsVisited<V>::value) {
    return true;
  } else if constexpr (IsOptional<V>::value) {
    return !value.has_value();
  } else if constexpr (IsShared<V>::value) {
    return value == nullptr;
  } else if constexpr (DescribedRecord<V>) {
    if constexpr (FieldCount<V>() <= 64) {
      if (FlatFields<V>().direct) return PresentFields(value) == 0;
    }
    const char* record = reinterpret_cast<const char*>(&value);
    for (const FlatField& field : FlatFields<V>().fields) {
      if (!FieldIsZero(field, record)) return false;
    }
    return true;
  } else {
    return value.empty();  // lists and maps
  }
}

// Whether V is a visited list or a record holding one, directly or in a
// record it holds directly: reading it keeps the visitors.
template <typename V>
constexpr bool HoldsVisited();
template <typename Fields>
struct AnyFieldVisited;
template <typename... Field>
struct AnyFieldVisited<std::tuple<Field...>> {
  static constexpr bool value = (HoldsVisited<typename Field::Type>() || ...);
};
template <typename V>
constexpr bool HoldsVisited() {
  if constexpr (IsVisited<V>::value) {
    return true;
  } else if constexpr (DescribedRecord<V>) {
    return AnyFieldVisited<std::remove_cvref_t<decltype(V::RecordFields())>>::value;
  } else {
    return false;
  }
}

// Sets `value` to its zero value in place: texts and number lists keep
// their room (a visited list's item is read again into it).
template <typename V>
void Clear(V& value) {
  if constexpr (std::is_same_v<V, std::string> || VectorLike<V> || StringMapLike<V> ||
                IsSmallList<V>::value) {
    value.clear();
  } else if constexpr (IsVisited<V>::value) {
    Clear(value.item);
    value.set_fields = 0;
  } else if constexpr (DescribedRecord<V>) {
    char* record = reinterpret_cast<char*>(&value);
    for (const FlatField& field : FlatFields<V>().fields) ClearField(field, record);
  } else if constexpr (IsOptional<V>::value || IsShared<V>::value) {
    value.reset();
  } else {
    value = V{};
  }
}

bool KindsCompatible(std::string_view have, std::string_view want);

// Sizes a list of numbers that is to be read over whole to `count`, and
// gives where its numbers go. A list read again keeps its size.
template <typename List>
auto* SizeNumbers(List& list, size_t count) {
  if (list.size() != count) {
    list.clear();
    list.resize(count);
  }
  return list.data();
}
// A list field of numbers of a type only its codec knows (a SmallList).
template <typename T>
struct NumberField {
  using value_type = T;
  const FlatField& field;
  void* at;
};
template <typename T>
T* SizeNumbers(NumberField<T>& list, size_t count) {
  return static_cast<T*>(list.field.codec->number_room(list.at, count));
}
}  // namespace objstream_internal

}  // namespace base
