#pragma once
// The object stream's reader: ObjDecoder reads the descriptions a stream
// sends and values into the reader's own types, matching fields by name,
// within the limits of objstream_limits.h. Included through objstream.h,
// which makes the field tables its record reads use.
//
//   ObjDecoder decoder(bytes);
//   Point point;
//   TRY(decoder.Decode(point));
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "base/objstream/field_table.h"
#include "base/objstream/msgpack.h"
#include "base/objstream/obj_type.h"
#include "base/objstream/objstream_limits.h"
#include "base/objstream/value_traits.h"
#include "base/record/record.h"

namespace base {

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
    // Read in place: the visitors are the caller's.
    if constexpr (objstream_internal::HoldsVisited<T>()) return DecodeZeroed(out);
    T value{};
    TRY(DecodeZeroed(value));
    out = std::move(value);
    return Ok();
  }
  // Decode into a value that is at its zero value already (made for this
  // read, such as a request about to be served): read in place, without
  // the copy through which Decode leaves `out` as it was on failure. After
  // a failure `out` holds part of a value and is to be dropped.
  template <typename T>
  Result<void> DecodeZeroed(T& out) {
    TRY(NextValue());
    decoded_bytes_ = 0;
    if constexpr (objstream_internal::HoldsVisited<T>()) {
      return Read(out, 0);
    }
    return ReadZeroed(out);
  }
  // Reads and drops the next value.
  Result<void> SkipValue() {
    TRY(NextValue());
    return reader_.Skip();
  }

  // Decode and SkipValue for a stream whose bytes come piece by piece (a
  // connection's first request, held until it is whole): the decoder reads
  // the caller's bytes in place, and Extend gives it them again with the
  // next ones after. Each walks the items that came, and reads them only
  // once they are whole: false says they are not yet, with nothing lost,
  // and the next call goes on where this one stopped, so each byte is
  // walked once however the bytes were split. An error is one the whole
  // bytes give; the decoder is done with after it.
  //
  //   bytes.append(chunk);
  //   decoder.Extend(bytes);
  //   if (!TRY(decoder.TryDecode(header))) return;  // more to come
  template <typename T>
  Result<bool> TryDecode(T& out) {
    if (!TRY(WalkToValue())) return false;
    walk_.reset();
    TRY(Decode(out));
    return true;
  }
  Result<bool> TrySkipValue();
  void Extend(std::string_view bytes) { reader_.Extend(bytes); }
  // Bytes the walks of TryDecode and TrySkipValue took, every byte once.
  size_t WalkedBytes() const { return walked_bytes_; }
  // Memory the descriptions read so far hold, as counted against
  // kObjMaxDescriptionBytes: a field's entry costs more than the few bytes
  // that describe it.
  size_t DescriptionBytes() const { return description_bytes_; }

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
  // An item's count and kind: true for a value's (the value follows), false
  // for a description's (its id, name and fields follow).
  static Result<bool> ReadItemKind(MsgReader& reader);
  // The walk of the item at the reader's position that is not whole yet.
  struct ItemWalk {
    MsgSkip walk;
    size_t head_bytes = 0;  // the count and kind, read before the walk
    bool value = false;     // a value's item, else a description's
  };
  // Walks the items at the reader's position, reading each description once
  // it is whole, until a value's item is whole (true; walk_ holds it) or the
  // bytes end (false).
  Result<bool> WalkToValue();
  // Read of a top-level value that is at its zero value: a record is read
  // into as it is, where Read would first reset it.
  template <typename T>
  Result<void> ReadZeroed(T& value) {
    if constexpr (DescribedRecord<T>) {
      return ReadRecord(value, 0);
    } else {
      return Read(value, 0);
    }
  }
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
  std::unique_ptr<ItemWalk> walk_;  // only while bytes come piece by piece
  size_t walked_bytes_ = 0;
};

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

}  // namespace base
