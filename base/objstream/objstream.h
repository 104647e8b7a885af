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
#include <algorithm>
#include <array>
#include <bit>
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
#include "base/memory/small_list.h"
#include "base/objstream/field_table.h"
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
    error_ = Error();
    // The value goes straight behind its item header; descriptions met on
    // the way are put in front of it afterwards (only the first values of
    // a stream have any).
    late_defs_.clear();
    defs_ = &late_defs_;
    {
      MsgWriter value_writer(out, MsgWriter::Buffered{});
      value_writer.ArrayHeader(2);
      value_writer.Uint(1);
      writer_ = &value_writer;
      Write(value);
      writer_ = nullptr;
    }
    defs_ = nullptr;
    if (error_) {
      out.resize(start);
      ForgetTypesAfter(types_before);
      return error_;
    }
    if (!late_defs_.empty()) out.insert(start, late_defs_);
    if (late_defs_.capacity() > kKeptDefsBytes) std::string().swap(late_defs_);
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
    error_ = Error();
    {
      MsgWriter value_writer(value_, MsgWriter::Buffered{});
      defs_ = &defs;
      writer_ = &value_writer;
      Declare(value);
      value_writer.Truncate(0);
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
        if (!error_ && value_writer.Size() > 0) SendPiece(sink);
      }
      writer_ = nullptr;
      defs_ = nullptr;
    }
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
  [[gnu::always_inline]] void WriteField(const objstream_internal::FlatField& field,
                                         const char* record);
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
  // Hands what the value's writer holds to the sink.
  void SendPiece(ByteSink& sink) {
    Result<void> sent = sink.Write(writer_->Bytes());
    if (!sent.ok()) Fail(sent.error());
    writer_->Truncate(0);
  }
  // While streaming: a record written, hands the bytes so far to the sink
  // once they make a piece.
  void MaybeFlush() {
    if (sink_ != nullptr && writer_->Size() >= chunk_bytes_ && !error_) SendPiece(*sink_);
  }
  // Descriptions Encode met are kept for the next value up to this size.
  static constexpr size_t kKeptDefsBytes = 64u << 10;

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
  std::string value_;      // EncodeTo: the bytes not yet handed to the sink
  std::string late_defs_;  // Encode: descriptions met while writing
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
    if constexpr (objstream_internal::HoldsVisited<T>()) {
      // Read in place: the visitors are the caller's.
      return Read(out, 0);
    }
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
  [[gnu::always_inline]] Result<void> Charge(size_t bytes) {
    if (bytes > max_decoded_bytes_ - decoded_bytes_) [[unlikely]] {
      return OverBudget();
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
    // By described field: the reader's field, or one marked kSkip,
    // kMismatch or kAbsent.
    std::vector<objstream_internal::FlatField> fields;
  };

  Result<void> NextValue();
  Result<void> ReadDescription();
  [[gnu::cold]] Error OverBudget() const;
  // The field map of reader type R for a description; null for an id not
  // described.
  template <typename R>
  [[gnu::always_inline]] const FieldMap* FieldMapFor(uint64_t type_id);
  template <typename R>
  const FieldMap* FieldMapSlow(uint64_t type_id);
  const FieldMap* BuildFieldMap(uint64_t type_id, const std::type_info& type,
                                const std::vector<std::pair<std::string, std::string>>& local,
                                const std::vector<objstream_internal::FlatField>& flat);
  // With kTrack, sets the bits of the fields it reads in `set_fields` (a
  // record of at most 64 fields).
  template <typename R, bool kTrack = false>
  Result<void> ReadRecord(R& record, int depth, uint64_t* set_fields = nullptr);
  [[gnu::always_inline]] Result<void> ReadField(const objstream_internal::FlatField& field,
                                                char* record, int depth);
  // Reads a field of an inline form from `in` when its value is there in a
  // plain form and fits the decoded budget; false, with nothing consumed or
  // charged, otherwise (ReadField then reads it, or says what is wrong).
  [[gnu::always_inline]] bool TakeField(const objstream_internal::FlatField& field, char* record,
                                        MsgCursor& in);
  // A list of numbers from `in` as TakeField reads it, into a vector or a
  // NumberField.
  template <typename List>
  [[gnu::always_inline]] bool TakeNumbers(MsgCursor& in, List&& list);

  template <typename V>
  Result<void> ReadElement(V& item, int depth);
  // A visited list, and its next element into its item (visited_list.h).
  template <typename V>
  Result<void> ReadVisitedList(V& list, int depth);
  template <typename V>
  Result<void> ReadVisited(V& list, int depth);
  // A list of numbers, a vector or a SmallList (Read's depth: the list's).
  template <typename List>
  Result<void> ReadNumbers(List& value, int depth);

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
  const FlatTable& table = FlatFields<R>();
  const FlatField* fields = table.fields.data();
  const size_t count = table.fields.size();
  const char* base = reinterpret_cast<const char*>(&record);
  MsgWriter& w = *writer_;
  // Zero fields travel as absent: find the others first.
  if (count > 64) {
    std::vector<bool> here(count);
    uint32_t present = 1;
    for (size_t i = 0; i < count; ++i) {
      here[i] = !FieldIsZero(fields[i], base);
      present += here[i];
    }
    w.MapHeader(present);
    w.Uint(0);
    w.Uint(id);
    for (size_t i = 0; i < count; ++i) {
      if (!here[i]) continue;
      w.Uint(static_cast<uint64_t>(i + 1));
      WriteField(fields[i], base);
    }
    MaybeFlush();
    return;
  }
  uint64_t mask = 0;
  if constexpr (FieldCount<R>() <= 64) {
    if (table.direct) mask = PresentFields(record);
  }
  if (!table.direct) {
    for (size_t i = 0; i < count; ++i) mask |= uint64_t{!FieldIsZero(fields[i], base)} << i;
  }
  w.MapHeader(static_cast<uint32_t>(std::popcount(mask)) + 1);
  w.Uint(0);
  w.Uint(id);
  for (; mask != 0; mask &= mask - 1) {
    int i = std::countr_zero(mask);
    w.Uint(static_cast<uint64_t>(i + 1));
    WriteField(fields[i], base);
  }
  MaybeFlush();
}

inline void ObjEncoder::WriteField(const objstream_internal::FlatField& field, const char* record) {
  using objstream_internal::FieldForm;
  MsgWriter& w = *writer_;
  const void* at = record + field.offset;
  switch (field.form) {
    case FieldForm::kBool:
      w.Bool(*static_cast<const bool*>(at));
      return;
    case FieldForm::kInt64:
      w.Int(*static_cast<const int64_t*>(at));
      return;
    case FieldForm::kUint64:
      w.Uint(*static_cast<const uint64_t*>(at));
      return;
    case FieldForm::kString:
      w.Str(*static_cast<const std::string*>(at));
      return;
    case FieldForm::kUintList: {
      const auto& list = *static_cast<const std::vector<uint64_t>*>(at);
      w.ArrayHeader(static_cast<uint32_t>(list.size()));
      w.Uints(list.data(), list.size());
      return;
    }
    case FieldForm::kIntList: {
      const auto& list = *static_cast<const std::vector<int64_t>*>(at);
      w.ArrayHeader(static_cast<uint32_t>(list.size()));
      w.Ints(list.data(), list.size());
      return;
    }
    case FieldForm::kOptTime: {
      const auto& time =
          *static_cast<const std::optional<std::chrono::system_clock::time_point>*>(at);
      if (!time) {
        w.Nil();
        return;
      }
      w.Int(std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count());
      return;
    }
    default:
      field.codec->write(*this, at);
      return;
  }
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
    size_t mark = writer_->Size();
    Write(value);
    writer_->Truncate(mark);
  } else if constexpr (IsOptional<V>::value || IsShared<V>::value) {
    if (value) Declare(*value);
  } else if constexpr (DescribedRecord<V>) {
    TypeId(V::RecordName(), &Describe<V>);
    const FlatTable& table = FlatFields<V>();
    const char* base = reinterpret_cast<const char*>(&value);
    for (uint32_t i : table.holding_records) {
      const FlatField& field = table.fields[i];
      if (!FieldIsZero(field, base)) field.codec->declare(*this, base + field.offset);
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
  } else if constexpr (IsVisited<V>::value) {
    w.ArrayHeader(0);
  } else if constexpr (IsSmallList<V>::value) {
    w.ArrayHeader(static_cast<uint32_t>(value.size()));
    if constexpr (std::is_same_v<typename V::value_type, uint64_t>) {
      w.Uints(value.data(), value.size());
    } else {
      w.Ints(value.data(), value.size());
    }
  } else if constexpr (StringMapLike<V>) {
    w.MapHeader(static_cast<uint32_t>(value.size()));
    for (const auto& [key, item] : value) {
      w.Str(key);
      Write(item);
    }
  } else if constexpr (VectorLike<V>) {
    using Item = typename V::value_type;
    w.ArrayHeader(static_cast<uint32_t>(value.size()));
    if constexpr (std::is_same_v<Item, uint64_t>) {
      w.Uints(value.data(), value.size());
    } else if constexpr (std::is_same_v<Item, int64_t>) {
      w.Ints(value.data(), value.size());
    } else {
      for (const auto& item : value) Write(item);
    }
  } else {
    static_assert(sizeof(V) == 0, "this type cannot travel on the object stream");
  }
}

template <typename R>
inline const ObjDecoder::FieldMap* ObjDecoder::FieldMapFor(uint64_t type_id) {
  for (const RecentMap& recent : recent_maps_) {
    if (recent.type_id == type_id && recent.type == &typeid(R)) return recent.map;
  }
  return FieldMapSlow<R>(type_id);
}

template <typename R>
const ObjDecoder::FieldMap* ObjDecoder::FieldMapSlow(uint64_t type_id) {
  if (type_id == 0 || type_id > descriptions_.size()) return nullptr;
  const FieldMap* map;
  auto found = field_maps_.find({type_id, std::type_index(typeid(R))});
  if (found != field_maps_.end()) {
    map = &found->second;
  } else {
    // Never destroyed: a connection's reader may still decode while the
    // process exits.
    static const auto& local = *new auto(objstream_internal::Describe<R>());
    map = BuildFieldMap(type_id, typeid(R), local, objstream_internal::FlatFields<R>().fields);
  }
  recent_maps_[next_recent_] = {type_id, &typeid(R), map};
  next_recent_ = (next_recent_ + 1) % recent_maps_.size();
  return map;
}

template <typename R, bool kTrack>
Result<void> ObjDecoder::ReadRecord(R& record, int depth, uint64_t* set_fields) {
  using namespace objstream_internal;
  // Read on a cursor over the buffered bytes, each item in its plain forms;
  // what the cursor cannot take (a long text, a field of another form,
  // bytes still to come) is read through the reader, from where the cursor
  // stopped.
  MsgCursor in = reader_.Cursor();
  uint32_t count = 0;
  uint64_t type_key = 1;
  uint64_t type_id = 0;
  if (!in.TakeMapHeader(count) || count == 0 || !in.TakeUint(type_key) || type_key != 0 ||
      !in.TakeUint(type_id)) [[unlikely]] {
    count = TRY(reader_.ReadMapHeader());
    if (count == 0 || TRY(reader_.ReadUint()) != 0) {
      return ObjStreamError("record value without its type id first");
    }
    type_id = TRY(reader_.ReadUint());
    in = reader_.Cursor();
  }
  const FieldMap* map = FieldMapFor<R>(type_id);
  if (map == nullptr) {
    reader_.Advance(in);
    return ObjStreamError(Sprintf("unknown type id %d", type_id));
  }
  const FlatField* by_key = map->fields.data();
  const size_t described = map->fields.size();
  char* base = reinterpret_cast<char*>(&record);
  // Fields of inline forms nest at most two deeper than this record.
  const bool inline_depth = depth + 2 <= kObjMaxDepth;
  // The fields read, handed to the caller however the reading ends.
  struct SetFields {
    uint64_t* out;
    uint64_t bits = 0;
    ~SetFields() {
      if constexpr (kTrack) *out |= bits;
    }
  } set{set_fields};
  for (uint32_t entry = 1; entry < count; ++entry) {
    uint64_t key;
    if (!in.TakeUint(key)) [[unlikely]] {
      reader_.Advance(in);
      key = TRY(reader_.ReadUint());
      in = reader_.Cursor();
    }
    if (key == 0 || key > described) [[unlikely]] {
      reader_.Advance(in);
      return ObjStreamError(Sprintf("field number %d outside %s", key, map->description->name));
    }
    const FlatField& field = by_key[key - 1];
    if (field.form >= FieldForm::kSkip) [[unlikely]] {
      reader_.Advance(in);
      if (field.form == FieldForm::kSkip) {
        TRY(reader_.Skip(depth + 1));
        in = reader_.Cursor();
        continue;
      }
      const auto& [name, kind] = map->description->fields[key - 1];
      if (field.form == FieldForm::kMismatch) {
        return ObjStreamError(
            Sprintf("field %s of %s: kind %s does not fit", name, map->description->name, kind));
      }
      return ObjStreamError(
          Sprintf("field %s of %s: no such field here", name, map->description->name));
    }
    if constexpr (kTrack) set.bits |= uint64_t{1} << field.index;
    if (inline_depth && TakeField(field, base, in)) [[likely]] {
      continue;
    }
    reader_.Advance(in);
    TRY(ReadField(field, base, depth + 1));
    in = reader_.Cursor();
  }
  reader_.Advance(in);
  return Ok();
}

inline bool ObjDecoder::TakeField(const objstream_internal::FlatField& field, char* record,
                                  MsgCursor& in) {
  using objstream_internal::FieldForm;
  void* at = record + field.offset;
  switch (field.form) {
    case FieldForm::kBool:
      return in.TakeBool(*static_cast<bool*>(at));
    case FieldForm::kInt64:
      return in.TakeInt(*static_cast<int64_t*>(at));
    case FieldForm::kUint64:
      return in.TakeUint(*static_cast<uint64_t*>(at));
    case FieldForm::kString: {
      MsgCursor next = in;
      std::string_view text;
      if (!next.TakeStr(text) || text.size() > max_decoded_bytes_ - decoded_bytes_) return false;
      CopyText(*static_cast<std::string*>(at), text);
      decoded_bytes_ += text.size();
      in = next;
      return true;
    }
    case FieldForm::kUintList:
      return TakeNumbers(in, *static_cast<std::vector<uint64_t>*>(at));
    case FieldForm::kIntList:
      return TakeNumbers(in, *static_cast<std::vector<int64_t>*>(at));
    case FieldForm::kUintSmallList:
      return TakeNumbers(in, objstream_internal::NumberField<uint64_t>{field, at});
    case FieldForm::kIntSmallList:
      return TakeNumbers(in, objstream_internal::NumberField<int64_t>{field, at});
    case FieldForm::kOptTime: {
      auto& time = *static_cast<std::optional<std::chrono::system_clock::time_point>*>(at);
      if (in.TakeNil()) {
        time.reset();
        return true;
      }
      int64_t nanos;
      if (!in.TakeInt(nanos)) return false;
      time.emplace(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanos)));
      return true;
    }
    default:
      return false;
  }
}

template <typename List>
inline bool ObjDecoder::TakeNumbers(MsgCursor& in, List&& list) {
  using Item = typename std::remove_cvref_t<List>::value_type;
  MsgCursor next = in;
  uint32_t count;
  if (!next.TakeArrayHeader(count)) return false;
  // As ReadNumbers charges them, but only once they are all read.
  size_t bytes = size_t{count} * sizeof(Item);
  if (bytes > max_decoded_bytes_ - decoded_bytes_) return false;
  Item* out = objstream_internal::SizeNumbers(list, count);
  size_t done;
  if constexpr (std::is_same_v<Item, uint64_t>) {
    done = next.TakeUintRun(out, count);
  } else {
    done = next.TakeIntRun(out, count);
  }
  if (done != count) return false;
  decoded_bytes_ += bytes;
  in = next;
  return true;
}

inline Result<void> ObjDecoder::ReadField(const objstream_internal::FlatField& field, char* record,
                                          int depth) {
  using objstream_internal::FieldForm;
  void* at = record + field.offset;
  switch (field.form) {
    case FieldForm::kOther:
    default:
      return field.codec->read(*this, at, depth);
    case FieldForm::kBool:
      if (depth > kObjMaxDepth) break;
      *static_cast<bool*>(at) = TRY(reader_.ReadBool());
      return Ok();
    case FieldForm::kInt64:
      if (depth > kObjMaxDepth) break;
      *static_cast<int64_t*>(at) = TRY(reader_.ReadInt());
      return Ok();
    case FieldForm::kUint64:
      if (depth > kObjMaxDepth) break;
      *static_cast<uint64_t*>(at) = TRY(reader_.ReadUint());
      return Ok();
    case FieldForm::kString: {
      if (depth > kObjMaxDepth) break;
      auto& text = *static_cast<std::string*>(at);
      TRY(reader_.ReadStrInto(text));
      return Charge(text.size());
    }
    case FieldForm::kUintList:
      return ReadNumbers(*static_cast<std::vector<uint64_t>*>(at), depth);
    case FieldForm::kIntList:
      return ReadNumbers(*static_cast<std::vector<int64_t>*>(at), depth);
    case FieldForm::kOptTime: {
      // As Read of the optional and of the time in it.
      if (depth > kObjMaxDepth) break;
      auto& time = *static_cast<std::optional<std::chrono::system_clock::time_point>*>(at);
      if (TRY(reader_.TryNil())) {
        time.reset();
        return Ok();
      }
      if (depth + 1 > kObjMaxDepth) break;
      int64_t nanos = TRY(reader_.ReadInt());
      time.emplace(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanos)));
      return Ok();
    }
  }
  return ObjStreamError("nesting too deep");
}

template <typename List>
Result<void> ObjDecoder::ReadNumbers(List& value, int depth) {
  using Item = typename List::value_type;
  // Numbers: a tight run over the buffered bytes, the rest one by one.
  if (depth + 1 > kObjMaxDepth) return ObjStreamError("nesting too deep");
  uint32_t count = TRY(reader_.ReadArrayHeader());
  // Charged whole before the room is made: the budget bounds it.
  TRY(Charge(size_t{count} * sizeof(Item)));
  Item* out = objstream_internal::SizeNumbers(value, count);
  size_t done = 0;
  if constexpr (std::is_same_v<Item, uint64_t>) {
    done = reader_.ReadUintRun(out, count);
  } else {
    done = reader_.ReadIntRun(out, count);
  }
  for (; done < count; ++done) TRY(Read(value[done], depth + 1));
  return Ok();
}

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
    if constexpr (HoldsVisited<V>()) {
      Clear(value);
    } else {
      value = V{};
    }
    TRY(ReadRecord(value, depth));
  } else if constexpr (IsVisited<V>::value) {
    return ReadVisitedList(value, depth);
  } else if constexpr (StringMapLike<V>) {
    value.clear();
    uint32_t count = TRY(reader_.ReadMapHeader());
    std::string key;
    for (uint32_t i = 0; i < count; ++i) {
      TRY(Charge(kObjNodeBytes + sizeof(typename V::value_type)));
      TRY(reader_.ReadStrInto(key));
      TRY(Charge(key.size()));
      // Read in place: a key that comes again is overwritten whole, as Read
      // leaves nothing of what the item held. Keys mostly come in order.
      auto at = value.try_emplace(value.end(), std::move(key));
      TRY(Read(at->second, depth + 1));
    }
  } else if constexpr (IsSmallList<V>::value ||
                       (VectorLike<V> && (std::is_same_v<typename V::value_type, uint64_t> ||
                                          std::is_same_v<typename V::value_type, int64_t>))) {
    return ReadNumbers(value, depth);
  } else if constexpr (VectorLike<V>) {
    using Item = typename V::value_type;
    value.clear();
    uint32_t count = TRY(reader_.ReadArrayHeader());
    // Charged whole before the room is made: the budget bounds it.
    TRY(Charge(size_t{count} * sizeof(Item)));
    if constexpr (std::is_same_v<Item, bool>) {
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
