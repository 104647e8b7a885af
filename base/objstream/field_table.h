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

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/errors/result.h"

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
  // Gives the record types the field's value uses their ids (EncodeTo);
  // null for a field that holds no records.
  void (*declare)(ObjEncoder& encoder, const void* field);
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
  kSkip,
  kMismatch,
  kAbsent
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
    default:
      break;
  }
  return field.codec->is_zero(at);
}

}  // namespace objstream_internal

}  // namespace base
