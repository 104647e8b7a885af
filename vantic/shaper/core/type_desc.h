#pragma once
// Run-time descriptions of the types a response schema is made from: the
// kinds of the JSON codec (base/json/codec.h) and records described with
// LARIMO_RECORD.
//
//   const vantic::shaper::TypeDesc& type = vantic::shaper::DescribeType<Answer>();
//
// Descriptions are built once per type and live as long as the program.
// Record fields refer to their types through functions, so a record may
// contain itself (through a list, an optional or a pointer).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/json/codec.h"
#include "base/record/record.h"

namespace vantic::shaper {

struct TypeDesc;
using DescribeFn = const TypeDesc& (*)();

struct FieldDesc {
  std::string_view name;  // the member's own name
  base::Tag tag;
  DescribeFn type;
  bool embedded = false;  // a base record whose fields belong here
};

struct TypeDesc {
  enum class Kind { kBool, kInteger, kNumber, kString, kBytes, kTime, kRaw, kArray, kMap, kRecord };
  Kind kind = Kind::kString;
  DescribeFn element = nullptr;  // kArray, kMap: the element type
  // kRecord: the described name ("pkg.Name") and the fields in order.
  std::string_view record_name;
  std::vector<FieldDesc> fields;
};

template <typename T>
const TypeDesc& DescribeType();

namespace internal {

template <typename T>
struct Unwrapped {
  using Type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
  using Type = typename Unwrapped<T>::Type;
};
template <typename T>
struct Unwrapped<std::shared_ptr<T>> {
  using Type = typename Unwrapped<T>::Type;
};

template <typename T>
TypeDesc Build() {
  using namespace base::json_internal;
  TypeDesc desc;
  using K = TypeDesc::Kind;
  if constexpr (std::is_same_v<T, bool>) {
    desc.kind = K::kBool;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    desc.kind = K::kInteger;
  } else if constexpr (std::is_floating_point_v<T>) {
    desc.kind = K::kNumber;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    desc.kind = K::kString;
  } else if constexpr (kIsBytes<T>) {
    desc.kind = K::kBytes;
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    desc.kind = K::kTime;
  } else if constexpr (std::is_same_v<T, base::RawJson>) {
    desc.kind = K::kRaw;
  } else if constexpr (IsList<T>::value) {
    desc.kind = K::kArray;
    desc.element = &DescribeType<typename Unwrapped<typename T::value_type>::Type>;
  } else if constexpr (IsStringMap<T>::value) {
    desc.kind = K::kMap;
    desc.element = &DescribeType<typename Unwrapped<typename T::mapped_type>::Type>;
  } else if constexpr (base::DescribedRecord<T>) {
    desc.kind = K::kRecord;
    desc.record_name = T::RecordName();
    std::apply(
        [&](const auto&... field) {
          (desc.fields.push_back(FieldDesc{
               field.info.name, field.info.tag,
               &DescribeType<
                   typename Unwrapped<typename std::remove_cvref_t<decltype(field)>::Type>::Type>,
               field.info.embedded}),
           ...);
        },
        T::RecordFields());
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form");
  }
  return desc;
}

}  // namespace internal

template <typename T>
const TypeDesc& DescribeType() {
  static const TypeDesc* desc = new TypeDesc(internal::Build<T>());  // never destroyed
  return *desc;
}

}  // namespace vantic::shaper
