#pragma once
// The object stream: a self-describing binary stream of values, each item
// one MessagePack object. The description of a record type (its field names
// and kinds) goes out once per stream direction, before the first value that
// uses it; a reader matches fields by name, skips fields it does not know,
// and reads omitted fields as their zero value. Values held in a base::Any
// travel with the name their type was registered under.
//
//   struct Point {
//     int64_t x = 0;
//     std::string label;
//     LARIMO_RECORD(Point, "geo.Point", LARIMO_FIELD(x), LARIMO_FIELD(label))
//   };
//   ObjEncoder encoder;
//   std::string bytes;
//   TRY(encoder.Encode(Point{.x = 1}, bytes));   // description, then value
//   SpanSource source(bytes);
//   ObjDecoder decoder(source);
//   Point point;
//   TRY(decoder.Decode(point));
//
// Format (for other implementations). The stream is a sequence of items:
//   [0, type id, record name, [field name, kind, field name, kind, ...]]
//       a record description; ids count from 1 in each direction;
//   [1, value]  a value.
// A record value is a map: key 0 holds its type id and comes first; key n
// (n >= 1) holds the n-th field of its description. Fields at their zero
// value (false, 0, "", empty list or map, absent record or any) are left out.
// Kinds: "bool", "int", "uint", "float", "string", "error" (its text),
// "time" (Unix nanoseconds), "duration" (nanoseconds), "any", "[]K",
// "map[string]K" and "{record name}". An "any" value is nil or
// [registered type name, value]. "int" and "uint" read into each other
// within range; any two record kinds are compatible (fields match by name).
// A record field is named by its `obj:"Name"` tag, else its member name;
// `obj:"-"` leaves it out. Embedded records contribute their fields in place.
//
// Limits: kObjMaxMessageBytes per item, kObjMaxDepth nesting, kObjMaxTypes
// descriptions per direction, kObjMaxFields fields per description,
// kObjMaxDescriptionBytes of descriptions per direction; lengths and counts
// are checked against the bytes left before anything is made, and what a
// value decodes to is counted against kObjMaxDecodedBytes as it is made.
//
// The pieces: objstream_limits.h (limits), obj_type.h (types inside an
// Any), value_traits.h (what is known of a type when compiled),
// obj_encoder.h and obj_decoder.h; here, the field tables that need both
// and RegisterObjType<T>.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/errors/result.h"
#include "base/objstream/field_table.h"
#include "base/objstream/msgpack.h"
#include "base/objstream/obj_decoder.h"
#include "base/objstream/obj_encoder.h"
#include "base/objstream/obj_type.h"
#include "base/objstream/objstream_limits.h"
#include "base/objstream/value_traits.h"
#include "base/record/record.h"

namespace base {

namespace objstream_internal {

template <typename V>
constexpr void (*DeclareFor())(ObjEncoder&, const void*) {
  if constexpr (HoldsRecords<V>()) {
    return [](ObjEncoder& e, const void* field) { e.Declare(*static_cast<const V*>(field)); };
  } else {
    return nullptr;
  }
}

template <typename V>
constexpr void* (*NumberRoomFor())(void*, size_t) {
  if constexpr (IsSmallList<V>::value) {
    return [](void* field, size_t count) -> void* {
      return SizeNumbers(*static_cast<V*>(field), count);
    };
  } else {
    return nullptr;
  }
}

template <typename V>
inline constexpr FieldCodec kFieldCodec = {
    .is_zero = [](const void* field) { return IsZero(*static_cast<const V*>(field)); },
    .write = [](ObjEncoder& e, const void* field) { e.Write(*static_cast<const V*>(field)); },
    .read = [](ObjDecoder& d, void* field,
               int depth) { return d.Read(*static_cast<V*>(field), depth); },
    .clear = [](void* field) { Clear(*static_cast<V*>(field)); },
    .declare = DeclareFor<V>(),
    .number_room = NumberRoomFor<V>(),
};

template <typename R, typename Field>
void AddFlatFields(std::vector<FlatField>& out, const Field& field) {
  using Member = typename Field::Type;
  const R& prototype = Prototype<R>();
  auto offset = static_cast<uint32_t>(reinterpret_cast<const char*>(&field.Of(prototype)) -
                                      reinterpret_cast<const char*>(&prototype));
  if constexpr (DescribedRecord<Member>) {
    if (field.info.embedded) {
      // A base record, or a member whose fields are listed in its place:
      // Of reaches either, at a fixed place in the record.
      for (FlatField inner : FlatFields<Member>().fields) {
        inner.offset += offset;
        out.push_back(inner);
      }
      return;
    }
  }
  if (Skipped(field.info)) return;
  if constexpr (requires { field.pointer; }) {
    out.push_back({.offset = offset, .form = FormOf<Member>(), .codec = &kFieldCodec<Member>});
  }
}

template <typename R>
const FlatTable& FlatFields() {
  // Never destroyed: threads still running at exit may encode or decode.
  static const FlatTable* table = [] {
    auto* made = new FlatTable();
    std::apply([&](const auto&... field) { (AddFlatFields<R>(made->fields, field), ...); },
               R::RecordFields());
    bool own = std::apply(
        [](const auto&... field) {
          return (... &&
                  ((requires { field.pointer; }) && !field.info.embedded && !Skipped(field.info)));
        },
        R::RecordFields());
    made->direct = own && made->fields.size() == FieldCount<R>() && made->fields.size() <= 64;
    for (size_t i = 0; i < made->fields.size(); ++i) {
      made->fields[i].index = static_cast<uint16_t>(std::min<size_t>(i, 0xffff));
    }
    for (size_t i = 0; i < made->fields.size(); ++i) {
      if (made->fields[i].codec->declare != nullptr) {
        made->holding_records.push_back(static_cast<uint32_t>(i));
      }
    }
    return made;
  }();
  return *table;
}

}  // namespace objstream_internal

// Registers T to travel inside an Any under `name`.
template <typename T>
Result<void> RegisterObjType(std::string name = TypeName<T>()) {
  TRY(RegisterAnyType<T>(name));
  const AnyType* any_type = FindAnyType(typeid(T));
  ObjType type;
  type.name = any_type != nullptr ? any_type->name : name;
  type.type = &typeid(T);
  type.encode = [](ObjEncoder& encoder, const Any& value) { encoder.Write(*value.Get<T>()); };
  type.decode = [](ObjDecoder& decoder, int depth) -> Result<Any> {
    TRY(decoder.Charge(sizeof(T)));
    T inner{};
    TRY(decoder.Read(inner, depth));
    return Any(std::move(inner));
  };
  return RegisterObjType(std::move(type));
}

}  // namespace base
