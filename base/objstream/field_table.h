// The field table of a record type: where each field lies in the record,
// how it is read, written and tested for its zero value, made once per type
// so that encoding and decoding a record never parse its tags or walk all
// its fields for each one. The tables are made in objstream.h, where the
// encoder and decoder the codecs call are complete.
//
//   const FlatTable& table = FlatFields<Point>();
//   for (const FlatField& field : table.fields) {
//     if (!FieldIsZero(field, reinterpret_cast<const char*>(&point))) ...;
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/small_list.h"

namespace base {

class ObjEncoder;
class ObjDecoder;

namespace objstream_internal {

// How the codec reads, writes and tests one kind of field, given the
// field's address: plain functions, one set per member type.
struct FieldCodec {
  bool (*is_zero)(const void* field);
  void (*write)(ObjEncoder& encoder, const void* field);
  Result<void> (*read)(ObjDecoder& decoder, void* field, int depth);
  // Sets the field to its zero value in place (Clear).
  void (*clear)(void* field);
  // Gives the record types the field's value uses their ids (EncodeTo);
  // null for a field that holds no records.
  void (*declare)(ObjEncoder& encoder, const void* field);
  // A SmallList of numbers: sizes it to `count` numbers and gives where
  // they go, for the decoder to read them straight in; null for other
  // fields.
  void* (*number_room)(void* field, size_t count);
};

// Members the codec handles inline, without a call through FieldCodec; a
// reader's field map also marks the described fields it skips (unknown
// here), refuses (of a kind that does not fit) or cannot place.
enum class FieldForm : uint8_t {
  kOther,
  kBool,
  kInt64,
  kUint64,
  kString,
  kUintList,       // std::vector<uint64_t>, or a type that only adds methods to it
  kIntList,        // the same of int64_t
  kOptTime,        // std::optional<std::chrono::system_clock::time_point>
  kUintSmallList,  // SmallList<uint64_t, N>
  kIntSmallList,   // SmallList<int64_t, N>
  kSkip,
  kMismatch,
  kAbsent
};

// A type that is a list of T and nothing more: read as one.
template <typename V, typename T>
inline constexpr bool kListOf =
    std::is_base_of_v<std::vector<T>, V>&& std::is_standard_layout_v<V> &&
    sizeof(V) == sizeof(std::vector<T>);

template <typename V>
struct IsSmallList : std::false_type {};
// A SmallList of numbers travels as a list.
template <typename T, size_t N>
struct IsSmallList<SmallList<T, N>> : std::true_type {
  static_assert(std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>,
                "only lists of int64_t or uint64_t travel as SmallList");
};

template <typename V>
constexpr FieldForm FormOf() {
  if constexpr (std::is_same_v<V, bool>) {
    return FieldForm::kBool;
  } else if constexpr (std::is_same_v<V, int64_t>) {
    return FieldForm::kInt64;
  } else if constexpr (std::is_same_v<V, uint64_t>) {
    return FieldForm::kUint64;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return FieldForm::kString;
  } else if constexpr (kListOf<V, uint64_t>) {
    return FieldForm::kUintList;
  } else if constexpr (kListOf<V, int64_t>) {
    return FieldForm::kIntList;
  } else if constexpr (std::is_same_v<V, std::optional<std::chrono::system_clock::time_point>>) {
    return FieldForm::kOptTime;
  } else if constexpr (IsSmallList<V>::value) {
    return std::is_same_v<typename V::value_type, uint64_t> ? FieldForm::kUintSmallList
                                                            : FieldForm::kIntSmallList;
  } else {
    return FieldForm::kOther;
  }
}

// One field of a record, the fields of embedded bases in their place and
// the skipped ones ("obj:\"-\"") left out: where it lies in the record and
// its codec. Made once per record type, so that encoding and decoding a
// record never parse its tags or walk all its fields for each one.
struct FlatField {
  uint32_t offset = 0;
  FieldForm form = FieldForm::kOther;
  // Its place in the record's table (a reader's field map keeps it).
  uint16_t index = 0;
  const FieldCodec* codec = nullptr;
};

struct FlatTable {
  std::vector<FlatField> fields;
  // Whether the fields are the record's own, one for each entry of its
  // RecordFields in order (none embedded or left out), at most 64: then
  // their zero tests are compiled in (PresentFields).
  bool direct = false;
  // The positions of the fields that may hold records (Declare).
  std::vector<uint32_t> holding_records;
};
template <typename R>
const FlatTable& FlatFields();

inline bool FieldIsZero(const FlatField& field, const char* record) {
  const void* at = record + field.offset;
  switch (field.form) {
    case FieldForm::kBool:
      return !*static_cast<const bool*>(at);
    case FieldForm::kInt64:
      return *static_cast<const int64_t*>(at) == 0;
    case FieldForm::kUint64:
      return *static_cast<const uint64_t*>(at) == 0;
    case FieldForm::kString:
      return static_cast<const std::string*>(at)->empty();
    case FieldForm::kUintList:
      return static_cast<const std::vector<uint64_t>*>(at)->empty();
    case FieldForm::kIntList:
      return static_cast<const std::vector<int64_t>*>(at)->empty();
    case FieldForm::kOptTime:
      return !static_cast<const std::optional<std::chrono::system_clock::time_point>*>(at)
                  ->has_value();
    default:
      break;
  }
  return field.codec->is_zero(at);
}

inline void ClearField(const FlatField& field, char* record) {
  void* at = record + field.offset;
  switch (field.form) {
    case FieldForm::kBool:
      *static_cast<bool*>(at) = false;
      return;
    case FieldForm::kInt64:
      *static_cast<int64_t*>(at) = 0;
      return;
    case FieldForm::kUint64:
      *static_cast<uint64_t*>(at) = 0;
      return;
    case FieldForm::kString:
      static_cast<std::string*>(at)->clear();
      return;
    case FieldForm::kUintList:
      static_cast<std::vector<uint64_t>*>(at)->clear();
      return;
    case FieldForm::kIntList:
      static_cast<std::vector<int64_t>*>(at)->clear();
      return;
    case FieldForm::kOptTime:
      static_cast<std::optional<std::chrono::system_clock::time_point>*>(at)->reset();
      return;
    default:
      field.codec->clear(at);
      return;
  }
}

}  // namespace objstream_internal

}  // namespace base
