#pragma once
// The object stream's writer: ObjEncoder appends values, each behind the
// descriptions of the record types it is the first to use, or streams them
// to a sink in pieces. Included through objstream.h, which makes the field
// tables its record writes use.
//
//   ObjEncoder encoder;
//   std::string bytes;
//   TRY(encoder.Encode(point, bytes));
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/objstream/field_table.h"
#include "base/objstream/msgpack.h"
#include "base/objstream/obj_type.h"
#include "base/objstream/value_traits.h"
#include "base/record/record.h"

namespace base {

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

}  // namespace base
