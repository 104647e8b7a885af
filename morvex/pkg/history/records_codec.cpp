/*
 * Turns history records into MessagePack maps with string keys and back. The Encode functions
 * write the fields in a fixed order behind a header that states the number of pairs. The Decode
 * functions all pass through `Decode`, which limits the size, wants exactly one map and hands the
 * reader to the matching Read function. Those go through `ReadMap`, so fields may come in any
 * order, unknown keys are skipped and a missing key leaves the field's default. A key must be
 * spelled alike on both sides: a mismatch raises no error, the value is just lost.
 */
#include "morvex/pkg/history/records_codec.h"

#include <functional>

#include "base/format/format.h"
#include "base/objstream/msgpack.h"

namespace morvex::history {

namespace records_codec_detail {

using base::MsgReader;
using base::MsgType;
using base::MsgWriter;

// ---- writing ----

void Time(MsgWriter& out, WallTime time) {
  // Signed nanoseconds since the epoch: 1.5 seconds after it is 1500000000, and earlier times are
  // negative. The default time point is written as 0 and so stays "not given" after reading.
  out.Int(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

void Ticks(MsgWriter& out, const machine::Time& ticks) {
  out.ArrayHeader(static_cast<uint32_t>(ticks.size()));
  for (uint64_t tick : ticks) out.Uint(tick);
}

void Names(MsgWriter& out, const std::vector<std::string>& names) {
  out.ArrayHeader(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) out.Str(name);
}

void Schema(MsgWriter& out, const machine::Schema& schema) {
  out.MapHeader(static_cast<uint32_t>(schema.size()));
  for (const auto& [name, state] : schema) {
    out.Str(name);
    // The header comes before the pairs, so they are counted first: "auto" and "multi" are always
    // written, each optional list only if set. With `require` and `tags` set the count is 4. A
    // list that is set but empty still counts.
    uint32_t count = 2 + (state.require ? 1 : 0) + (state.add ? 1 : 0) + (state.remove ? 1 : 0) +
                     (state.after ? 1 : 0) + (state.tags ? 1 : 0);
    out.MapHeader(count);
    out.Str("auto");
    out.Bool(state.auto_);
    out.Str("multi");
    out.Bool(state.multi);
    const std::pair<const char*, const std::optional<machine::S>*> lists[] = {
        {"require", &state.require},
        {"add", &state.add},
        {"remove", &state.remove},
        {"after", &state.after}};
    for (const auto& [key, list] : lists) {
      // Must skip exactly the lists left out of `count`, or the header no longer fits the pairs
      // that follow.
      if (!*list) continue;
      out.Str(key);
      Names(out, **list);
    }
    if (state.tags) {
      out.Str("tags");
      Names(out, *state.tags);
    }
  }
}

void WriteTime(MsgWriter& out, const TimeRecord& r) {
  // The number of key/value pairs below; a field added or removed must change it too, or the
  // reader loses its place.
  out.MapHeader(10);
  out.Str("mt");
  out.Int(r.MutType.value);
  out.Str("mts");
  out.Uint(r.MTimeSum);
  out.Str("mtts");
  out.Uint(r.MTimeTrackedSum);
  out.Str("mtds");
  out.Uint(r.MTimeDiffSum);
  out.Str("mttds");
  out.Uint(r.MTimeTrackedDiffSum);
  out.Str("mtrds");
  out.Uint(r.MTimeRecordDiffSum);
  out.Str("ht");
  Time(out, r.HTime);
  out.Str("mtt");
  Ticks(out, r.MTimeTracked);
  out.Str("mttd");
  Ticks(out, r.MTimeTrackedDiff);
  out.Str("mt2");
  out.Uint(r.MachTick);
}

void WriteTransition(MsgWriter& out, const TransitionRecord& r) {
  out.MapHeader(13);
  out.Str("ti");
  out.Str(r.TransitionId);
  out.Str("tri");
  out.Uint(r.TimeRecordId);
  out.Str("st");
  out.Str(r.SourceTx);
  out.Str("sm");
  out.Str(r.SourceMach);
  out.Str("ia");
  out.Bool(r.IsAuto);
  out.Str("ia2");
  out.Bool(r.IsAccepted);
  out.Str("ic");
  out.Bool(r.IsCheck);
  out.Str("ib");
  out.Bool(r.IsBroken);
  out.Str("ql");
  out.Uint(r.QueueLen);
  out.Str("qa");
  out.Uint(r.QueuedAt);
  out.Str("ea");
  out.Uint(r.ExecutedAt);
  out.Str("c");
  out.ArrayHeader(static_cast<uint32_t>(r.Called.size()));
  // Written as signed because -1 is a valid entry, which `ReadTransitionRecord` accepts.
  for (int index : r.Called) out.Int(index);
  out.Str("a");
  out.MapHeader(static_cast<uint32_t>(r.Arguments.size()));
  // A `std::map` iterates in key order, so equal arguments give equal bytes.
  for (const auto& [key, value] : r.Arguments) {
    out.Str(key);
    out.Str(value);
  }
}

// ---- reading ----

base::Error Fault(std::string_view detail) {
  // Carries `ErrRecordCodec` already, which is how `Decode` knows not to wrap it a second time.
  return base::Errorf("%w: %s", ErrRecordCodec, detail);
}

// A list or map header within kMaxRecordListItems.
base::Result<uint32_t> Count(MsgReader& in, bool map) {
  uint32_t count = map ? TRY(in.ReadMapHeader()) : TRY(in.ReadArrayHeader());
  // The count comes from the input and callers reserve memory by it, so it is limited before it is
  // returned. For a map it counts pairs, not single items.
  if (count > kMaxRecordListItems)
    return Fault(base::Sprintf("%d entries, more than allowed", count));
  TRY(in.CheckCount(count));
  return count;
}

base::Result<WallTime> ReadTime(MsgReader& in) {
  int64_t nanos = TRY(in.ReadInt());
  // The implicit duration conversion compiles only where it is exact, so what `Time` wrote comes
  // back to the nanosecond.
  return WallTime(std::chrono::nanoseconds(nanos));
}

base::Result<machine::Time> ReadTicks(MsgReader& in) {
  uint32_t count = TRY(Count(in, false));
  machine::Time ticks;
  ticks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) ticks.push_back(TRY(in.ReadUint()));
  return ticks;
}

base::Result<std::vector<std::string>> ReadNames(MsgReader& in) {
  uint32_t count = TRY(Count(in, false));
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) names.push_back(TRY(in.ReadStr()));
  return names;
}

// Refuses a number that does not fit `T` instead of letting the cast wrap: for `uint16_t`, 65535
// passes, while 65536 would have become 0.
template <typename T>
base::Result<T> ReadNarrow(MsgReader& in) {
  uint64_t value = TRY(in.ReadUint());
  if (value > std::numeric_limits<T>::max()) return Fault("number out of range");
  return static_cast<T>(value);
}

// Reads a map, handing each key to `field`, which reads the value and
// answers false for a key it does not know (the value is then skipped).
base::Result<void> ReadMap(MsgReader& in,
                           const std::function<base::Result<bool>(const std::string&)>& field) {
  uint32_t count = TRY(Count(in, true));
  for (uint32_t i = 0; i < count; ++i) {
    std::string key = TRY(in.ReadStr());
    // `field` must read the whole value when it answers true and nothing when it answers false.
    // Otherwise the reader drifts, and part of a value is taken for the next key.
    if (!TRY(field(key))) TRY(in.Skip());
  }
  return base::Ok();
}

// An optional list stays unset when its key is absent, while an empty array makes it set but
// empty, so both cases survive a round trip.
base::Result<machine::State> ReadState(MsgReader& in) {
  machine::State state;
  // A TRY inside the lambda leaves only the lambda; the outer TRY then carries the error out of
  // the function. The other record readers work the same way.
  TRY(ReadMap(in, [&](const std::string& key) -> base::Result<bool> {
    if (key == "auto") {
      state.auto_ = TRY(in.ReadBool());
    } else if (key == "multi") {
      state.multi = TRY(in.ReadBool());
    } else if (key == "require") {
      state.require = machine::S(TRY(ReadNames(in)));
    } else if (key == "add") {
      state.add = machine::S(TRY(ReadNames(in)));
    } else if (key == "remove") {
      state.remove = machine::S(TRY(ReadNames(in)));
    } else if (key == "after") {
      state.after = machine::S(TRY(ReadNames(in)));
    } else if (key == "tags") {
      state.tags = TRY(ReadNames(in));
    } else {
      return false;
    }
    return true;
  }));
  return state;
}

// The keys are state names, not fixed field names, so none is unknown and the loop is written out
// instead of using `ReadMap`. A name given twice keeps the later state.
base::Result<machine::Schema> ReadSchema(MsgReader& in) {
  uint32_t count = TRY(Count(in, true));
  machine::Schema schema;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = TRY(in.ReadStr());
    schema[name] = TRY(ReadState(in));
  }
  return schema;
}

// Here "mt" is the mutation type as an integer, while in a machine record the same key holds a
// list of ticks; the two formats are not interchangeable.
base::Result<TimeRecord> ReadTimeRecord(MsgReader& in) {
  TimeRecord r;
  TRY(ReadMap(in, [&](const std::string& key) -> base::Result<bool> {
    if (key == "mt") {
      r.MutType.value = TRY(in.ReadInt());
    } else if (key == "mts") {
      r.MTimeSum = TRY(in.ReadUint());
    } else if (key == "mtts") {
      r.MTimeTrackedSum = TRY(in.ReadUint());
    } else if (key == "mtds") {
      r.MTimeDiffSum = TRY(in.ReadUint());
    } else if (key == "mttds") {
      r.MTimeTrackedDiffSum = TRY(in.ReadUint());
    } else if (key == "mtrds") {
      r.MTimeRecordDiffSum = TRY(in.ReadUint());
    } else if (key == "ht") {
      r.HTime = TRY(ReadTime(in));
    } else if (key == "mtt") {
      r.MTimeTracked = TRY(ReadTicks(in));
    } else if (key == "mttd") {
      r.MTimeTrackedDiff = TRY(ReadTicks(in));
    } else if (key == "mt2") {
      r.MachTick = TRY(ReadNarrow<uint32_t>(in));
    } else {
      return false;
    }
    return true;
  }));
  return r;
}

base::Result<TransitionRecord> ReadTransitionRecord(MsgReader& in) {
  TransitionRecord r;
  TRY(ReadMap(in, [&](const std::string& key) -> base::Result<bool> {
    if (key == "ti") {
      r.TransitionId = TRY(in.ReadStr());
    } else if (key == "tri") {
      r.TimeRecordId = TRY(in.ReadUint());
    } else if (key == "st") {
      r.SourceTx = TRY(in.ReadStr());
    } else if (key == "sm") {
      r.SourceMach = TRY(in.ReadStr());
    } else if (key == "ia") {
      r.IsAuto = TRY(in.ReadBool());
    } else if (key == "ia2") {
      r.IsAccepted = TRY(in.ReadBool());
    } else if (key == "ic") {
      r.IsCheck = TRY(in.ReadBool());
    } else if (key == "ib") {
      r.IsBroken = TRY(in.ReadBool());
    } else if (key == "ql") {
      r.QueueLen = TRY(ReadNarrow<uint16_t>(in));
    } else if (key == "qa") {
      r.QueuedAt = TRY(in.ReadUint());
    } else if (key == "ea") {
      r.ExecutedAt = TRY(in.ReadUint());
    } else if (key == "c") {
      uint32_t count = TRY(Count(in, false));
      // A repeated "c" key replaces the earlier list instead of adding to it.
      r.Called.clear();
      r.Called.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        int64_t index = TRY(in.ReadInt());
        // Checked in 64 bits, before the cast to `int` could change the value: -1 is kept, -2 is
        // refused.
        if (index < -1 || index > std::numeric_limits<int>::max()) {
          return Fault("state index out of range");
        }
        r.Called.push_back(static_cast<int>(index));
      }
    } else if (key == "a") {
      uint32_t count = TRY(Count(in, true));
      for (uint32_t i = 0; i < count; ++i) {
        std::string name = TRY(in.ReadStr());
        r.Arguments[name] = TRY(in.ReadStr());
      }
    } else {
      return false;
    }
    return true;
  }));
  return r;
}

// No key is required: without "ni", for example, NextId stays 0.
base::Result<MachineRecord> ReadMachineRecord(MsgReader& in) {
  MachineRecord r;
  TRY(ReadMap(in, [&](const std::string& key) -> base::Result<bool> {
    if (key == "mi") {
      r.MachId = TRY(in.ReadStr());
    } else if (key == "sn") {
      r.StateNames = machine::S(TRY(ReadNames(in)));
    } else if (key == "s") {
      r.Schema = TRY(ReadSchema(in));
    } else if (key == "ft") {
      r.FirstTracking = TRY(ReadTime(in));
    } else if (key == "lt") {
      r.LastTracking = TRY(ReadTime(in));
    } else if (key == "ls") {
      r.LastSync = TRY(ReadTime(in));
    } else if (key == "mt") {
      r.MTime = TRY(ReadTicks(in));
    } else if (key == "mts") {
      r.MTimeSum = TRY(in.ReadUint());
    } else if (key == "mt2") {
      r.MachTick = TRY(ReadNarrow<uint32_t>(in));
    } else if (key == "ni") {
      r.NextId = TRY(in.ReadUint());
    } else {
      return false;
    }
    return true;
  }));
  return r;
}

base::Result<MemoryRecord> ReadMemoryRecord(MsgReader& in) {
  MemoryRecord r;
  TRY(ReadMap(in, [&](const std::string& key) -> base::Result<bool> {
    if (key == "Time") {
      r.Time = TRY(ReadTimeRecord(in));
    } else if (key == "Transition") {
      // Nil is what the encoder writes for a record without a transition. It is tested first
      // because the transition reader expects a map and would fail on it.
      if (TRY(in.TryNil())) {
        r.Transition = nullptr;
      } else {
        r.Transition = std::make_shared<const TransitionRecord>(TRY(ReadTransitionRecord(in)));
      }
    } else {
      return false;
    }
    return true;
  }));
  return r;
}

// One record from `bytes`: nothing may follow it.
template <typename T>
base::Result<T> Decode(std::string_view bytes, base::Result<T> (*read)(MsgReader&)) {
  if (bytes.size() > kMaxRecordBytes) return Fault("record too large");
  base::SpanSource source(bytes);
  MsgReader in(source, kMaxRecordBytes);
  // The lambda gives TRY a place to return to, so errors from every step reach the wrapping below
  // instead of leaving `Decode` directly.
  base::Result<T> out = [&]() -> base::Result<T> {
    TRY(in.BeginItem());
    if (TRY(in.Peek()) != MsgType::kMap) return Fault("not a map");
    T record = TRY(read(in));
    // Looks for a second item on purpose. Only the end of the stream is the good outcome: success
    // means there are more bytes, and any other error is passed on.
    base::Result<void> next = in.BeginItem();
    if (next.ok()) return Fault("bytes after the record");
    if (!base::Is(next.error(), base::ErrObjStreamEnd)) return next.error();
    return record;
  }();
  // Reader errors gain `ErrRecordCodec` here and keep their own cause, so callers can test for one
  // sentinel whatever went wrong.
  if (!out.ok() && !base::Is(out.error(), ErrRecordCodec)) {
    return base::Errorf("%w: %w", ErrRecordCodec, out.error());
  }
  return out;
}

}  // namespace records_codec_detail

std::string EncodeMachineRecord(const MachineRecord& r) {
  using namespace records_codec_detail;
  std::string bytes;
  MsgWriter out(bytes);
  // All ten pairs are written every time; without StoreSchema the names and the schema go out as
  // an empty array and an empty map.
  out.MapHeader(10);
  out.Str("mi");
  out.Str(r.MachId);
  out.Str("sn");
  Names(out, r.StateNames);
  out.Str("s");
  Schema(out, r.Schema);
  out.Str("ft");
  Time(out, r.FirstTracking);
  out.Str("lt");
  Time(out, r.LastTracking);
  out.Str("ls");
  Time(out, r.LastSync);
  out.Str("mt");
  Ticks(out, r.MTime);
  out.Str("mts");
  out.Uint(r.MTimeSum);
  out.Str("mt2");
  out.Uint(r.MachTick);
  out.Str("ni");
  out.Uint(r.NextId);
  return bytes;
}

// `EncodeMemoryRecord` nests the same map under "Time", so a change to `WriteTime` alters both
// formats.
std::string EncodeTimeRecord(const TimeRecord& record) {
  std::string bytes;
  base::MsgWriter out(bytes);
  records_codec_detail::WriteTime(out, record);
  return bytes;
}

std::string EncodeTransitionRecord(const TransitionRecord& record) {
  std::string bytes;
  base::MsgWriter out(bytes);
  records_codec_detail::WriteTransition(out, record);
  return bytes;
}

std::string EncodeMemoryRecord(const MemoryRecord& record) {
  std::string bytes;
  base::MsgWriter out(bytes);
  // Always two pairs: a missing transition is written as nil, not left out, which keeps this count
  // right.
  out.MapHeader(2);
  out.Str("Time");
  records_codec_detail::WriteTime(out, record.Time);
  out.Str("Transition");
  if (record.Transition) {
    records_codec_detail::WriteTransition(out, *record.Transition);
  } else {
    out.Nil();
  }
  return bytes;
}

base::Result<MachineRecord> DecodeMachineRecord(std::string_view bytes) {
  return records_codec_detail::Decode<MachineRecord>(bytes,
                                                     records_codec_detail::ReadMachineRecord);
}

base::Result<TimeRecord> DecodeTimeRecord(std::string_view bytes) {
  return records_codec_detail::Decode<TimeRecord>(bytes, records_codec_detail::ReadTimeRecord);
}

// An empty map is accepted and gives a record with empty texts, false flags and zero numbers.
base::Result<TransitionRecord> DecodeTransitionRecord(std::string_view bytes) {
  return records_codec_detail::Decode<TransitionRecord>(bytes,
                                                        records_codec_detail::ReadTransitionRecord);
}

// The nested records are read by the same functions as standalone ones, but the check for trailing
// bytes applies to the outer map only.
base::Result<MemoryRecord> DecodeMemoryRecord(std::string_view bytes) {
  return records_codec_detail::Decode<MemoryRecord>(bytes, records_codec_detail::ReadMemoryRecord);
}

}  // namespace morvex::history
