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
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/objstream/msgpack.h"
#include "base/record/record.h"

namespace base {

// Descriptions one stream direction may carry; a peer cannot grow our table
// without bound.
inline constexpr size_t kObjMaxTypes = 1024;
// Fields of one description.
inline constexpr size_t kObjMaxFields = 1024;
// Bytes of a record, field or registered type name.
inline constexpr size_t kObjMaxNameBytes = 512;
// Bytes the descriptions of one stream direction may hold together: far
// above what our records need, far below what kObjMaxTypes full-size
// descriptions would take.
inline constexpr size_t kObjMaxDescriptionBytes = 4u << 20;
// Memory one decoded value may take, counted as it is made (element and
// entry sizes, text bytes, shared and any values): one byte on the wire can
// decode to 32 or more (an empty text in a list), so the wire limit alone
// would let a message of kObjMaxMessageBytes decode to half a gigabyte. A
// hello answer for 65536 states decodes to about a quarter of it.
inline constexpr size_t kObjMaxDecodedBytes = 64u << 20;
// Wrapped (with ErrObjStream) when a value would decode past its budget.
inline const Error& ErrObjStreamBudget = Error::Sentinel("objstream: decoded size limit");

// What the decoder counts for a heap node it makes besides the value (a
// map entry, a shared value's control block, an error or any value).
inline constexpr size_t kObjNodeBytes = 32;

class ObjEncoder;
class ObjDecoder;

// A type that may travel inside an Any: its stable name and its codec.
struct ObjType {
  std::string name;
  const std::type_info* type = nullptr;
  void (*encode)(ObjEncoder& encoder, const Any& value) = nullptr;
  Result<Any> (*decode)(ObjDecoder& decoder, int depth) = nullptr;
};

// Registers a codec under the type's base::RegisterAnyType name (registering
// it there first under `name`). Registering a type again is a no-op.
Result<void> RegisterObjType(ObjType type);
const ObjType* FindObjType(std::string_view name);
const ObjType* FindObjType(const std::type_info& type);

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

// What the codec does with one field of a record, the fields of embedded
// bases in their place and the skipped ones ("obj:\"-\"") left out: made once
// per record type, so that encoding and decoding a record never parse its
// tags or walk all its fields for each one.
template <typename R>
struct FlatField {
  std::function<bool(const R&)> is_zero;
  std::function<void(ObjEncoder&, const R&)> write;
  std::function<Result<void>(ObjDecoder&, R&, int)> read;
  // Gives the record types the field's value uses their ids (EncodeTo);
  // empty for a field that holds no records.
  std::function<void(ObjEncoder&, const R&)> declare;
};
template <typename R>
const std::vector<FlatField<R>>& FlatFields();

template <typename R>
std::vector<std::pair<std::string, std::string>> Describe() {
  std::vector<std::pair<std::string, std::string>> fields;
  static const R& prototype = *new R{};  // never destroyed: decoders may run at exit
  ForEachFlatField(prototype, [&](const FieldInfo& info, const auto& value) {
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
  } else if constexpr (IsOptional<V>::value) {
    return !value.has_value();
  } else if constexpr (IsShared<V>::value) {
    return value == nullptr;
  } else if constexpr (DescribedRecord<V>) {
    for (const FlatField<V>& field : FlatFields<V>()) {
      if (!field.is_zero(value)) return false;
    }
    return true;
  } else {
    return value.empty();  // lists and maps
  }
}

bool KindsCompatible(std::string_view have, std::string_view want);

}  // namespace objstream_internal

// Writes values to a stream direction. Not safe for concurrent use: one
// writer at a time, and the bytes of one Encode go out in order.
class ObjEncoder {
 public:
  // Appends to `out` the descriptions of record types not sent before, then
  // the value item. A value that cannot be written (an Any of an
  // unregistered type) is an error and appends nothing.
  template <typename T>
  Result<void> Encode(const T& value, std::string& out) {
    size_t start = out.size();
    size_t types_before = ids_.size();
    value_.clear();
    MsgWriter value_writer(value_);
    error_ = Error();
    defs_ = &out;
    writer_ = &value_writer;
    Write(value);
    writer_ = nullptr;
    defs_ = nullptr;
    if (error_) {
      out.resize(start);
      ForgetTypesAfter(types_before);
      return error_;
    }
    MsgWriter item(out);
    item.ArrayHeader(2);
    item.Uint(1);
    out.append(value_);
    return Ok();
  }

  // Streams the bytes Encode would append to `sink` instead, in pieces of
  // about `chunk_bytes`, never holding the whole value: the record types the
  // value uses are found first, so that their descriptions go out before it.
  // On an error the sink may have taken part of the bytes (the caller drops
  // them, as it drops the stream) and the types of this value are forgotten.
  template <typename T>
  Result<void> EncodeTo(const T& value, ByteSink& sink, size_t chunk_bytes = 64u << 10) {
    size_t types_before = order_.size();
    std::string defs;
    value_.clear();
    MsgWriter value_writer(value_);
    error_ = Error();
    defs_ = &defs;
    writer_ = &value_writer;
    Declare(value);
    value_.clear();
    if (!error_) {
      MsgWriter item(defs);
      item.ArrayHeader(2);
      item.Uint(1);
      SendToSink(sink, defs);
    }
    if (!error_) {
      // Every type has its id now: a description found while writing would
      // land behind bytes already sent.
      std::string late;
      defs_ = &late;
      sink_ = &sink;
      chunk_bytes_ = chunk_bytes;
      Write(value);
      sink_ = nullptr;
      if (!error_ && !late.empty()) Fail(ObjStreamError("a record type was found only late"));
      if (!error_ && !value_.empty()) SendToSink(sink, value_);
    }
    writer_ = nullptr;
    defs_ = nullptr;
    value_.clear();
    if (value_.capacity() > 4 * chunk_bytes) std::string().swap(value_);
    if (error_) {
      ForgetTypesAfter(types_before);
      return error_;
    }
    return Ok();
  }

  // The types sent so far; Rollback(mark) forgets those sent after it, for
  // a caller that drops bytes it encoded (a frame it could not finish).
  size_t Mark() const { return order_.size(); }
  void Rollback(size_t mark) { ForgetTypesAfter(mark); }

  // Used by codecs of registered types.
  template <typename V>
  void Write(const V& value);
  // Gives the record types that writing `value` would use their ids, in the
  // order Write meets them; writes nothing.
  template <typename V>
  void Declare(const V& value);
  MsgWriter& Writer() { return *writer_; }
  void Fail(Error err) {
    if (!error_) error_ = std::move(err);
  }

 private:
  template <typename R>
  void WriteRecord(const R& record);
  uint32_t TypeId(std::string_view name,
                  std::vector<std::pair<std::string, std::string>> (*describe)()) {
    // A list of records asks for the same few ids over and over.
    for (const RecentId& recent : recent_ids_) {
      if (recent.name == name.data() && recent.size == name.size()) return recent.id;
    }
    uint32_t id = TypeIdSlow(name, describe);
    recent_ids_[next_recent_] = {name.data(), name.size(), id};
    next_recent_ = (next_recent_ + 1) % recent_ids_.size();
    return id;
  }
  uint32_t TypeIdSlow(std::string_view name,
                      std::vector<std::pair<std::string, std::string>> (*describe)());
  void ForgetTypesAfter(size_t count);
  void SendToSink(ByteSink& sink, std::string& bytes) {
    Result<void> sent = sink.Write(bytes);
    if (!sent.ok()) Fail(sent.error());
    bytes.clear();
  }
  // While streaming: a record written, hands the bytes so far to the sink
  // once they make a piece.
  void MaybeFlush() {
    if (sink_ != nullptr && value_.size() >= chunk_bytes_ && !error_) SendToSink(*sink_, value_);
  }

  std::map<std::string, uint32_t, std::less<>> ids_;  // record name to type id
  std::vector<std::string> order_;                    // names by id - 1
  // Ids asked for last, by the address and size of the record name.
  struct RecentId {
    const char* name = nullptr;
    size_t size = 0;
    uint32_t id = 0;
  };
  std::array<RecentId, 4> recent_ids_{};
  size_t next_recent_ = 0;
  std::string value_;
  std::string* defs_ = nullptr;
  MsgWriter* writer_ = nullptr;
  ByteSink* sink_ = nullptr;  // while EncodeTo writes the value
  size_t chunk_bytes_ = 0;
  Error error_;
};

// Reads values from a stream direction. Not safe for concurrent use.
class ObjDecoder {
 public:
  explicit ObjDecoder(ByteSource& source, size_t max_item_bytes = kObjMaxMessageBytes,
                      size_t max_decoded_bytes = kObjMaxDecodedBytes)
      : reader_(source, max_item_bytes), max_decoded_bytes_(max_decoded_bytes) {}
  // Reads the stream from `bytes` in place (no copy); the caller keeps them
  // alive while the decoder is used.
  explicit ObjDecoder(std::string_view bytes, size_t max_item_bytes = kObjMaxMessageBytes,
                      size_t max_decoded_bytes = kObjMaxDecodedBytes)
      : reader_(bytes, max_item_bytes), max_decoded_bytes_(max_decoded_bytes) {}

  // Reads the descriptions that come first, then one value into `out` (reset
  // to its zero value first). ErrObjStreamEnd when the stream ended cleanly.
  template <typename T>
  Result<void> Decode(T& out) {
    TRY(NextValue());
    decoded_bytes_ = 0;
    T value{};
    TRY(Read(value, 0));
    out = std::move(value);
    return Ok();
  }
  // Reads and drops the next value.
  Result<void> SkipValue() {
    TRY(NextValue());
    return reader_.Skip();
  }

  // Used by codecs of registered types.
  template <typename V>
  Result<void> Read(V& value, int depth);
  MsgReader& Reader() { return reader_; }
  // Whether bytes of a next value were read from the source already, so
  // decoding it needs no wait for the source.
  bool HasBuffered() const { return reader_.Buffered() > 0; }
  // Counts `bytes` of memory made for the value being decoded against its
  // budget; codecs of registered types call it for what they allocate.
  Result<void> Charge(size_t bytes) {
    if (bytes > max_decoded_bytes_ - decoded_bytes_) {
      return ObjStreamError(ErrObjStreamBudget,
                            Sprintf("value decodes to more than %d bytes", max_decoded_bytes_));
    }
    decoded_bytes_ += bytes;
    return Ok();
  }

 private:
  struct Description {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;  // name, kind
  };
  // For one reader type and one description: the position of each
  // described field among the reader's fields; -1 unknown, -2 incompatible.
  struct FieldMap {
    const Description* description = nullptr;
    std::vector<int> local;
  };

  Result<void> NextValue();
  Result<void> ReadDescription();
  template <typename R>
  Result<const FieldMap*> FieldMapFor(uint64_t type_id);
  const FieldMap* BuildFieldMap(uint64_t type_id, const std::type_info& type,
                                const std::vector<std::pair<std::string, std::string>>& local);
  template <typename R>
  Result<void> ReadRecord(R& record, int depth);

  template <typename V>
  Result<void> ReadElement(V& item, int depth);

  MsgReader reader_;
  const size_t max_decoded_bytes_;
  // The field maps used last, so that a list of records finds its map
  // without a lookup per element.
  struct RecentMap {
    uint64_t type_id = 0;
    const std::type_info* type = nullptr;
    const FieldMap* map = nullptr;
  };
  std::array<RecentMap, 4> recent_maps_{};
  size_t next_recent_ = 0;
  size_t decoded_bytes_ = 0;              // made for the value being decoded
  size_t description_bytes_ = 0;          // held by descriptions_
  std::deque<Description> descriptions_;  // by type id - 1; a deque keeps FieldMap pointers valid
  std::map<std::pair<uint64_t, std::type_index>, FieldMap> field_maps_;
};

template <typename R>
void ObjEncoder::WriteRecord(const R& record) {
  using namespace objstream_internal;
  uint32_t id = TypeId(R::RecordName(), &Describe<R>);
  const std::vector<FlatField<R>>& fields = FlatFields<R>();
  // Zero fields travel as absent: count the others first, remembering
  // which (on the stack for the usual record).
  constexpr size_t kOnStack = 64;
  std::array<bool, kOnStack> small{};
  std::vector<bool> large;
  if (fields.size() > kOnStack) large.resize(fields.size());
  auto set = [&](size_t i, bool value) {
    if (i < kOnStack) {
      small[i] = value;
    } else {
      large[i] = value;
    }
  };
  auto get = [&](size_t i) { return i < kOnStack ? small[i] : static_cast<bool>(large[i]); };
  uint32_t present = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    bool here = !fields[i].is_zero(record);
    set(i, here);
    present += here;
  }
  writer_->MapHeader(present);
  writer_->Uint(0);
  writer_->Uint(id);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!get(i)) continue;
    writer_->Uint(static_cast<uint64_t>(i + 1));
    fields[i].write(*this, record);
  }
  MaybeFlush();
}

template <typename V>
void ObjEncoder::Declare(const V& value) {
  using namespace objstream_internal;
  if constexpr (!HoldsRecords<V>()) {
    return;
  } else if constexpr (std::is_same_v<V, Any>) {
    if (value.IsNil()) return;
    // Through its codec, whose records get their ids as they are written;
    // the bytes are dropped.
    Write(value);
    value_.clear();
  } else if constexpr (IsOptional<V>::value || IsShared<V>::value) {
    if (value) Declare(*value);
  } else if constexpr (DescribedRecord<V>) {
    TypeId(V::RecordName(), &Describe<V>);
    for (const FlatField<V>& field : FlatFields<V>()) {
      if (field.declare && !field.is_zero(value)) field.declare(*this, value);
    }
  } else if constexpr (StringMapLike<V>) {
    for (const auto& [key, item] : value) Declare(item);
  } else {
    for (const auto& item : value) Declare(item);
  }
}

template <typename V>
void ObjEncoder::Write(const V& value) {
  using namespace objstream_internal;
  MsgWriter& w = *writer_;
  if constexpr (std::is_same_v<V, bool>) {
    w.Bool(value);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    w.Int(static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<V>) {
    w.Uint(static_cast<uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    w.Double(static_cast<double>(value));
  } else if constexpr (std::is_same_v<V, std::string>) {
    w.Str(value);
  } else if constexpr (std::is_same_v<V, Error>) {
    w.Str(value ? value.Message() : std::string());
  } else if constexpr (std::is_same_v<V, Any>) {
    if (value.IsNil()) {
      w.Nil();
      return;
    }
    const ObjType* type = FindObjType(value.Type());
    if (type == nullptr) {
      Fail(ObjStreamError(Sprintf("type %s is not registered", value.TypeName())));
      w.Nil();
      return;
    }
    w.ArrayHeader(2);
    w.Str(type->name);
    type->encode(*this, value);
  } else if constexpr (IsTimePoint<V>::value) {
    w.Int(std::chrono::duration_cast<std::chrono::nanoseconds>(value.time_since_epoch()).count());
  } else if constexpr (IsDuration<V>::value) {
    w.Int(std::chrono::duration_cast<std::chrono::nanoseconds>(value).count());
  } else if constexpr (IsOptional<V>::value || IsShared<V>::value) {
    if (value) {
      Write(*value);
    } else {
      w.Nil();
    }
  } else if constexpr (DescribedRecord<V>) {
    WriteRecord(value);
  } else if constexpr (StringMapLike<V>) {
    w.MapHeader(static_cast<uint32_t>(value.size()));
    for (const auto& [key, item] : value) {
      w.Str(key);
      Write(item);
    }
  } else if constexpr (VectorLike<V>) {
    w.ArrayHeader(static_cast<uint32_t>(value.size()));
    for (const auto& item : value) Write(item);
  } else {
    static_assert(sizeof(V) == 0, "this type cannot travel on the object stream");
  }
}

template <typename R>
Result<const ObjDecoder::FieldMap*> ObjDecoder::FieldMapFor(uint64_t type_id) {
  if (type_id == 0 || type_id > descriptions_.size()) {
    return ObjStreamError(Sprintf("unknown type id %d", type_id));
  }
  for (const RecentMap& recent : recent_maps_) {
    if (recent.type_id == type_id && recent.type == &typeid(R)) return recent.map;
  }
  const FieldMap* map;
  auto found = field_maps_.find({type_id, std::type_index(typeid(R))});
  if (found != field_maps_.end()) {
    map = &found->second;
  } else {
    // Never destroyed: a connection's reader may still decode while the
    // process exits.
    static const auto& local = *new auto(objstream_internal::Describe<R>());
    map = BuildFieldMap(type_id, typeid(R), local);
  }
  recent_maps_[next_recent_] = {type_id, &typeid(R), map};
  next_recent_ = (next_recent_ + 1) % recent_maps_.size();
  return map;
}

template <typename R>
Result<void> ObjDecoder::ReadRecord(R& record, int depth) {
  using namespace objstream_internal;
  uint32_t count = TRY(reader_.ReadMapHeader());
  if (count == 0 || TRY(reader_.ReadUint()) != 0) {
    return ObjStreamError("record value without its type id first");
  }
  const FieldMap* map = TRY(FieldMapFor<R>(TRY(reader_.ReadUint())));
  const std::vector<FlatField<R>>& fields = FlatFields<R>();
  for (uint32_t entry = 1; entry < count; ++entry) {
    uint64_t key = TRY(reader_.ReadUint());
    if (key == 0 || key > map->local.size()) {
      return ObjStreamError(Sprintf("field number %d outside %s", key, map->description->name));
    }
    int local = map->local[key - 1];
    if (local == -1) {
      TRY(reader_.Skip(depth + 1));
      continue;
    }
    const auto& [name, kind] = map->description->fields[key - 1];
    if (local == -2) {
      return ObjStreamError(
          Sprintf("field %s of %s: kind %s does not fit", name, map->description->name, kind));
    }
    if (static_cast<size_t>(local) >= fields.size()) {
      return ObjStreamError(
          Sprintf("field %s of %s: no such field here", name, map->description->name));
    }
    TRY(fields[static_cast<size_t>(local)].read(*this, record, depth + 1));
  }
  return Ok();
}

namespace objstream_internal {

template <typename R, typename Field>
void AddFlatFields(std::vector<FlatField<R>>& out, const Field& field) {
  using Member = typename Field::Type;
  if constexpr (DescribedRecord<Member>) {
    if (field.info.embedded) {
      // A base record, or a member whose fields are listed in its place:
      // Of reaches either.
      for (const FlatField<Member>& inner : FlatFields<Member>()) {
        out.push_back({
            .is_zero = [inner, field](const R& r) { return inner.is_zero(field.Of(r)); },
            .write = [inner, field](ObjEncoder& e, const R& r) { inner.write(e, field.Of(r)); },
            .read = [inner, field](ObjDecoder& d, R& r,
                                   int depth) { return inner.read(d, field.Of(r), depth); },
        });
        if (inner.declare) {
          out.back().declare = [inner, field](ObjEncoder& e, const R& r) {
            inner.declare(e, field.Of(r));
          };
        }
      }
      return;
    }
  }
  if (Skipped(field.info)) return;
  if constexpr (requires { field.pointer; }) {
    auto pointer = field.pointer;
    out.push_back({
        .is_zero = [pointer](const R& r) { return IsZero(r.*pointer); },
        .write = [pointer](ObjEncoder& e, const R& r) { e.Write(r.*pointer); },
        .read = [pointer](ObjDecoder& d, R& r, int depth) { return d.Read(r.*pointer, depth); },
    });
    if constexpr (HoldsRecords<Member>()) {
      out.back().declare = [pointer](ObjEncoder& e, const R& r) { e.Declare(r.*pointer); };
    }
  }
}

template <typename R>
const std::vector<FlatField<R>>& FlatFields() {
  // Never destroyed: threads still running at exit may encode or decode.
  static const auto* fields = [] {
    auto* out = new std::vector<FlatField<R>>();
    std::apply([&](const auto&... field) { (AddFlatFields<R>(*out, field), ...); },
               R::RecordFields());
    return out;
  }();
  return *fields;
}

}  // namespace objstream_internal

template <typename V>
Result<void> ObjDecoder::Read(V& value, int depth) {
  using namespace objstream_internal;
  if (depth > kObjMaxDepth) return ObjStreamError("nesting too deep");
  if constexpr (std::is_same_v<V, bool>) {
    value = TRY(reader_.ReadBool());
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    int64_t number = TRY(reader_.ReadInt());
    if (number < std::numeric_limits<V>::min() || number > std::numeric_limits<V>::max()) {
      return ObjStreamError(Sprintf("%d out of range", number));
    }
    value = static_cast<V>(number);
  } else if constexpr (std::is_integral_v<V>) {
    uint64_t number = TRY(reader_.ReadUint());
    if (number > std::numeric_limits<V>::max()) {
      return ObjStreamError(Sprintf("%d out of range", number));
    }
    value = static_cast<V>(number);
  } else if constexpr (std::is_floating_point_v<V>) {
    value = static_cast<V>(TRY(reader_.ReadDouble()));
  } else if constexpr (std::is_same_v<V, std::string>) {
    TRY(reader_.ReadStrInto(value));
    TRY(Charge(value.size()));
  } else if constexpr (std::is_same_v<V, Error>) {
    std::string text = TRY(reader_.ReadStr());
    TRY(Charge(kObjNodeBytes + text.size()));
    value = text.empty() ? Error() : Error::New(std::move(text));
  } else if constexpr (std::is_same_v<V, Any>) {
    if (TRY(reader_.TryNil())) {
      value = Any();
      return Ok();
    }
    TRY(Charge(kObjNodeBytes));
    if (TRY(reader_.ReadArrayHeader()) != 2) return ObjStreamError("any value is not a pair");
    std::string name = TRY(reader_.ReadStr());
    const ObjType* type = FindObjType(name);
    if (type == nullptr) {
      return ObjStreamError(Sprintf("type %q is not registered", name.substr(0, 64)));
    }
    value = TRY(type->decode(*this, depth + 1));
  } else if constexpr (IsTimePoint<V>::value) {
    int64_t nanos = TRY(reader_.ReadInt());
    value = V(std::chrono::duration_cast<typename V::duration>(std::chrono::nanoseconds(nanos)));
  } else if constexpr (IsDuration<V>::value) {
    int64_t nanos = TRY(reader_.ReadInt());
    value = std::chrono::duration_cast<V>(std::chrono::nanoseconds(nanos));
  } else if constexpr (IsOptional<V>::value) {
    if (TRY(reader_.TryNil())) {
      value.reset();
      return Ok();
    }
    typename V::value_type inner{};
    TRY(Read(inner, depth + 1));
    value = std::move(inner);
  } else if constexpr (IsShared<V>::value) {
    if (TRY(reader_.TryNil())) {
      value.reset();
      return Ok();
    }
    TRY(Charge(kObjNodeBytes + sizeof(typename V::element_type)));
    auto inner = std::make_shared<std::remove_cv_t<typename V::element_type>>();
    TRY(Read(*inner, depth + 1));
    value = std::move(inner);
  } else if constexpr (DescribedRecord<V>) {
    value = V{};
    TRY(ReadRecord(value, depth));
  } else if constexpr (StringMapLike<V>) {
    value.clear();
    uint32_t count = TRY(reader_.ReadMapHeader());
    for (uint32_t i = 0; i < count; ++i) {
      TRY(Charge(kObjNodeBytes + sizeof(typename V::value_type)));
      std::string key = TRY(reader_.ReadStr());
      TRY(Charge(key.size()));
      typename V::mapped_type item{};
      TRY(Read(item, depth + 1));
      value.insert_or_assign(std::move(key), std::move(item));
    }
  } else if constexpr (VectorLike<V>) {
    using Item = typename V::value_type;
    value.clear();
    uint32_t count = TRY(reader_.ReadArrayHeader());
    // Charged whole before the room is made: the budget bounds it.
    TRY(Charge(size_t{count} * sizeof(Item)));
    if constexpr (std::is_same_v<Item, uint64_t> || std::is_same_v<Item, int64_t>) {
      // Numbers: a tight run over the buffered bytes, the rest one by one.
      if (depth + 1 > kObjMaxDepth) return ObjStreamError("nesting too deep");
      value.resize(count);
      size_t done = 0;
      if constexpr (std::is_same_v<Item, uint64_t>) {
        done = reader_.ReadUintRun(value.data(), count);
      } else {
        done = reader_.ReadIntRun(value.data(), count);
      }
      for (; done < count; ++done) TRY(Read(value[done], depth + 1));
    } else if constexpr (std::is_same_v<Item, bool>) {
      value.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        bool item = false;
        TRY(Read(item, depth + 1));
        value.push_back(item);
      }
    } else {
      value.reserve(count);
      for (uint32_t i = 0; i < count; ++i) TRY(ReadElement(value.emplace_back(), depth + 1));
    }
  } else {
    static_assert(sizeof(V) == 0, "this type cannot travel on the object stream");
  }
  return Ok();
}

// A fresh element of a list: a record is read in place, without being reset
// to its zero value first (it is one already).
template <typename V>
Result<void> ObjDecoder::ReadElement(V& item, int depth) {
  if constexpr (DescribedRecord<V>) {
    if (depth > kObjMaxDepth) return ObjStreamError("nesting too deep");
    return ReadRecord(item, depth);
  } else {
    return Read(item, depth);
  }
}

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
