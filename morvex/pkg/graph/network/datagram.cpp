/*
 * Turns graph updates, resend requests and full states into bytes and back, in MessagePack or
 * JSON. The encoders write straight from the value; the decoders first check the total size, then
 * use small helpers that read one field, bound it and map nil or a missing key to an empty or
 * absent value. Failures travel up through TRY and reach the caller as an error that wraps
 * ErrDatagram. The functions share no state, but both directions must agree on key names and on
 * what nil means, so a change to an encoder needs the matching change in its decoder.
 */
#include "morvex/pkg/graph/network/datagram.h"

#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/objstream/msgpack.h"

namespace morvex::graph::network {
namespace datagram_detail {

using nlohmann::json;

// The %w keeps ErrDatagram in the chain, so the decoders can tell with base::Is that an error
// needs no second wrapping.
base::Error Bad(std::string_view what) { return base::Errorf("%w: %s", ErrDatagram, what); }

// ---- MessagePack ----

void WriteStrings(base::MsgWriter& w, const std::vector<std::string>* list) {
  // A null pointer becomes nil and an empty list an array of length 0; ReadStrings keeps the two
  // apart, which is how "no tags given" differs from "tags now empty".
  if (!list) return w.Nil();
  w.ArrayHeader(static_cast<uint32_t>(list->size()));
  for (const std::string& s : *list) w.Str(s);
}

// Here nil and an empty array mean the same to the reader: ReadUints gives an empty vector for
// both.
template <typename T>
void WriteUints(base::MsgWriter& w, const std::vector<T>* list) {
  if (!list) return w.Nil();
  w.ArrayHeader(static_cast<uint32_t>(list->size()));
  for (T v : *list) w.Uint(v);
}

// A header of a few bytes can claim billions of entries, so the count is bounded here, before a
// caller sizes a vector by it.
base::Result<uint32_t> ReadCount(base::MsgReader& r) {
  uint32_t count = TRY(r.ReadArrayHeader());
  if (count > kMaxDatagramEntries) return Bad("list too long");
  return count;
}

// A list of strings, or none for nil.
base::Result<std::optional<std::vector<std::string>>> ReadStrings(base::MsgReader& r) {
  if (TRY(r.TryNil())) return std::optional<std::vector<std::string>>();
  uint32_t count = TRY(ReadCount(r));
  std::vector<std::string> out(count);
  // The vector already has its final size; a failed read returns early through TRY and the partly
  // filled list is dropped.
  for (std::string& s : out) s = TRY(r.ReadStr());
  return std::optional<std::vector<std::string>>(std::move(out));
}

template <typename T>
base::Result<std::vector<T>> ReadUints(base::MsgReader& r) {
  if (TRY(r.TryNil())) return std::vector<T>();
  uint32_t count = TRY(ReadCount(r));
  std::vector<T> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t v = TRY(r.ReadUint());
    // Checked before the cast, which would otherwise wrap: 65536 read as a 16-bit index would turn
    // into 0. For uint64_t the test can't be true.
    if (v > std::numeric_limits<T>::max()) return Bad("number out of range");
    out.push_back(static_cast<T>(v));
  }
  return out;
}

// Keeps nil apart from 0, so the caller decides: the clock keys treat nil as "not given", the
// others fall back to 0 with value_or.
template <typename T>
base::Result<std::optional<T>> ReadOptUint(base::MsgReader& r) {
  if (TRY(r.TryNil())) return std::optional<T>();
  uint64_t v = TRY(r.ReadUint());
  if (v > std::numeric_limits<T>::max()) return Bad("number out of range");
  return std::optional<T>(static_cast<T>(v));
}

// Nil reads as an empty string; the caller can't tell the two apart.
base::Result<std::string> ReadOptStr(base::MsgReader& r) {
  if (TRY(r.TryNil())) return std::string();
  return r.ReadStr();
}

// Reads the five clock keys (inline or under "u") into `update`.
base::Result<bool> ReadClockKey(base::MsgReader& r, std::string_view key, rpc::MsgSrvUpdate& clock,
                                bool& any) {
  // Returns true once the key's value has been consumed, and false with the reader untouched, so
  // that the caller must then read or skip the value itself. `any` is set by a value that is not
  // nil and is never cleared here.
  if (key == "Indexes" || key == "Ticks") {
    // Peeked before reading because ReadUints turns nil into an empty vector. An empty array still
    // counts as a clock part, nil does not.
    bool nil = TRY(r.Peek()) == base::MsgType::kNil;
    if (key == "Indexes") {
      clock.Indexes = TRY(ReadUints<uint16_t>(r));
    } else {
      clock.Ticks = TRY(ReadUints<uint32_t>(r));
    }
    any |= !nil;
    return true;
  }
  if (key == "QueueTick" || key == "MachTick" || key == "Checksum") {
    std::optional<uint16_t> v = TRY(ReadOptUint<uint16_t>(r));
    // MachTick is read as 16 bits like its neighbours but stored in 8, so 256 is refused here and
    // not cut down to 0.
    if (key == "MachTick" && v && *v > 0xff) return Bad("number out of range");
    // A nil leaves the field and `any` as they were, while 0 sets `any`: a clock whose numbers are
    // all 0 still decodes as a present clock.
    if (v) {
      any = true;
      if (key == "QueueTick") clock.QueueTick = *v;
      if (key == "MachTick") clock.MachTick = static_cast<uint8_t>(*v);
      if (key == "Checksum") clock.Checksum = *v;
    }
    return true;
  }
  return false;
}

// Reads the map key by key in whatever order they come; a repeated key overwrites the earlier
// value. Errors from the reader itself come out unwrapped, and DecodeUpdate adds ErrDatagram to
// them.
base::Result<types::MsgGraphUpdate> DecodeUpdateMsgpack(std::string_view bytes) {
  base::MsgReader r(bytes, kMaxDatagramBytes);
  TRY(r.BeginItem());
  uint32_t keys = TRY(r.ReadMapHeader());
  types::MsgGraphUpdate update;
  rpc::MsgSrvUpdate clock;
  bool any_clock = false;
  std::string key, inner_key;  // their room reused from key to key
  for (uint32_t i = 0; i < keys; ++i) {
    TRY(r.ReadStrInto(key));
    // Clock keys are tried first, at the top level; the nested "u" below feeds the same `clock`,
    // so both layouts end in one result.
    if (TRY(ReadClockKey(r, key, clock, any_clock))) continue;
    if (key == "u") {
      if (TRY(r.TryNil())) continue;
      uint32_t inner = TRY(r.ReadMapHeader());
      for (uint32_t j = 0; j < inner; ++j) {
        TRY(r.ReadStrInto(inner_key));
        // The value of an unknown key must be consumed, or the next read would take it for a key.
        if (!TRY(ReadClockKey(r, inner_key, clock, any_clock))) TRY(r.Skip());
      }
    } else if (key == "i") {
      update.MachId = TRY(ReadOptStr(r));
    } else if (key == "MTimeSum") {
      update.MTimeSum = TRY(ReadOptUint<uint64_t>(r)).value_or(0);
    } else if (key == "s") {
      update.SchemaHash = TRY(ReadOptStr(r));
    } else if (key == "tt") {
      update.TagsTime = TRY(ReadOptUint<uint64_t>(r)).value_or(0);
    } else if (key == "p") {
      update.Parent = TRY(ReadOptStr(r));
    } else if (key == "t") {
      update.Tags = TRY(ReadStrings(r));
    } else {
      TRY(r.Skip());
    }
  }
  // The map header says how many keys to read, so anything left over means that the header and the
  // content disagree.
  if (r.Buffered() != 0) return Bad("bytes after the message");
  // Five nil clock keys, as EncodeUpdate writes them for an update without a clock, leave
  // any_clock false and update.Update unset.
  if (any_clock) update.Update = std::move(clock);
  return update;
}

// ---- JSON ----

// Refuses nesting deeper than kMaxJsonDepth before the parser sees it.
base::Result<json> ParseJson(std::string_view bytes) {
  // Scans the raw bytes once to bound the nesting, then parses. The scan only counts brackets
  // outside strings; whether they match is left to the parser. A full update needs depth 3: the
  // object, "u" and a list in it. A ninth open bracket is refused.
  if (bytes.size() > kMaxDatagramBytes) return Bad("datagram too large");
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that the quote in \" doesn't end the string and expose
        // later brackets to the count.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) return Bad("nesting too deep");
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  // With exceptions off, a syntax error gives a discarded value, which the next line turns into an
  // error.
  json value = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Bad("invalid JSON");
  if (!value.is_object()) return Bad("not an object");
  return value;
}

// A missing key and null both give an empty string; a value of another type is an error.
base::Result<std::string> JsonStr(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Bad(base::Sprintf("%s is not a string", key));
  return it->get<std::string>();
}

// A missing key and null both give 0. Negative numbers and fractions are refused, and so is a
// number too large for T: 300 for a uint8_t is out of range.
template <typename T>
base::Result<T> JsonUint(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return T{0};
  if (!it->is_number_unsigned()) {
    if (it->is_number_integer() && it->get<int64_t>() >= 0) {
      // nlohmann keeps small non-negative numbers signed at times.
    } else {
      return Bad(base::Sprintf("%s is not a number", key));
    }
  }
  // The value is known to be non-negative here, so the conversion from a signed number keeps it.
  uint64_t v = it->get<uint64_t>();
  if (v > std::numeric_limits<T>::max()) return Bad(base::Sprintf("%s out of range", key));
  return static_cast<T>(v);
}

// A missing key and null both give an empty list; one bad entry fails the whole list.
template <typename T>
base::Result<std::vector<T>> JsonUints(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::vector<T>();
  if (!it->is_array()) return Bad(base::Sprintf("%s is not a list", key));
  if (it->size() > kMaxDatagramEntries) return Bad("list too long");
  std::vector<T> out;
  out.reserve(it->size());
  for (const json& v : *it) {
    // The unsigned test matters for large values: 9223372036854775808 read as int64_t comes out
    // negative, yet it is a valid uint64_t and must pass.
    if (!v.is_number_integer() || (v.get<int64_t>() < 0 && !v.is_number_unsigned())) {
      return Bad(base::Sprintf("%s holds a non-number", key));
    }
    uint64_t n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max()) return Bad(base::Sprintf("%s out of range", key));
    out.push_back(static_cast<T>(n));
  }
  return out;
}

// Missing or null gives no list, while [] gives an empty one, the same distinction that
// ReadStrings makes for MessagePack.
base::Result<std::optional<std::vector<std::string>>> JsonStrings(const json& object,
                                                                  const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::vector<std::string>>();
  if (!it->is_array()) return Bad(base::Sprintf("%s is not a list", key));
  if (it->size() > kMaxDatagramEntries) return Bad("list too long");
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const json& v : *it) {
    if (!v.is_string()) return Bad(base::Sprintf("%s holds a non-string", key));
    out.push_back(v.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

// An empty list is written as null, which JsonUints reads back as an empty list.
json Uints(const std::vector<uint16_t>& list) {
  if (list.empty()) return nullptr;
  return json(list);
}
json Uints(const std::vector<uint32_t>& list) {
  if (list.empty()) return nullptr;
  return json(list);
}

}  // namespace datagram_detail

using namespace datagram_detail;

// Distinguishes an absent clock and absent tags from empty ones in both encodings, so that
// DecodeUpdate gives back the same optionals.
std::string EncodeUpdate(const types::MsgGraphUpdate& update, Encoding encoding) {
  if (encoding == Encoding::kJson) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (update.Update) {
      const rpc::MsgSrvUpdate& u = *update.Update;
      out["u"] = {{"Indexes", Uints(u.Indexes)},
                  {"Ticks", Uints(u.Ticks)},
                  {"QueueTick", u.QueueTick},
                  {"MachTick", u.MachTick},
                  {"Checksum", u.Checksum}};
    }
    out["i"] = update.MachId;
    out["m"] = update.MTimeSum;
    out["s"] = update.SchemaHash;
    out["tt"] = update.TagsTime;
    if (!update.Parent.empty()) out["p"] = update.Parent;
    // Null stands for absent tags and [] for an empty list; JsonStrings depends on the difference.
    out["t"] = update.Tags ? nlohmann::ordered_json(*update.Tags) : nlohmann::ordered_json();
    // Bytes that aren't valid UTF-8 are replaced; with the library's default handler, dump would
    // throw on them.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  std::string out;
  base::MsgWriter w(out);
  // Must equal the number of key and value pairs written below. With one pair more than announced,
  // the decoder would stop early and report bytes after the message.
  w.MapHeader(11);
  const rpc::MsgSrvUpdate* u = update.Update ? &*update.Update : nullptr;
  // An update with its clock part writes empty lists as nil, as it writes
  // the missing part; the numbers tell the two apart.
  w.Str("Indexes");
  WriteUints(w, u && !u->Indexes.empty() ? &u->Indexes : nullptr);
  w.Str("Ticks");
  WriteUints(w, u && !u->Ticks.empty() ? &u->Ticks : nullptr);
  w.Str("QueueTick");
  u ? w.Uint(u->QueueTick) : w.Nil();
  w.Str("MachTick");
  u ? w.Uint(u->MachTick) : w.Nil();
  w.Str("Checksum");
  u ? w.Uint(u->Checksum) : w.Nil();
  w.Str("i");
  w.Str(update.MachId);
  w.Str("MTimeSum");
  w.Uint(update.MTimeSum);
  w.Str("s");
  w.Str(update.SchemaHash);
  w.Str("tt");
  w.Uint(update.TagsTime);
  w.Str("p");
  w.Str(update.Parent);
  w.Str("t");
  WriteStrings(w, update.Tags ? &*update.Tags : nullptr);
  return out;
}

// Size is checked first for both encodings. In MessagePack the keys may come in any order; in JSON
// each field is looked up by name.
base::Result<types::MsgGraphUpdate> DecodeUpdate(std::string_view bytes, Encoding encoding) {
  if (bytes.size() > kMaxDatagramBytes) return Bad("datagram too large");
  if (encoding == Encoding::kMsgpack) {
    base::Result<types::MsgGraphUpdate> update = DecodeUpdateMsgpack(bytes);
    // Errors made by Bad already wrap ErrDatagram; only those from the reader get it added, with
    // their own cause kept in the chain.
    if (!update.ok() && !base::Is(update.error(), ErrDatagram)) {
      return base::Errorf("%w: %w", ErrDatagram, update.error());
    }
    return update;
  }
  json object = TRY(ParseJson(bytes));
  types::MsgGraphUpdate update;
  // Null counts as no clock. An empty object, however, gives a clock of zeros and empty lists,
  // unlike an empty "u" map in MessagePack, which leaves the clock unset.
  if (auto it = object.find("u"); it != object.end() && !it->is_null()) {
    if (!it->is_object()) return Bad("u is not an object");
    rpc::MsgSrvUpdate clock;
    clock.Indexes = TRY(JsonUints<uint16_t>(*it, "Indexes"));
    clock.Ticks = TRY(JsonUints<uint32_t>(*it, "Ticks"));
    clock.QueueTick = TRY(JsonUint<uint16_t>(*it, "QueueTick"));
    clock.MachTick = TRY(JsonUint<uint8_t>(*it, "MachTick"));
    clock.Checksum = TRY(JsonUint<uint16_t>(*it, "Checksum"));
    update.Update = std::move(clock);
  }
  update.MachId = TRY(JsonStr(object, "i"));
  update.MTimeSum = TRY(JsonUint<uint64_t>(object, "m"));
  update.SchemaHash = TRY(JsonStr(object, "s"));
  update.TagsTime = TRY(JsonUint<uint64_t>(object, "tt"));
  update.Parent = TRY(JsonStr(object, "p"));
  update.Tags = TRY(JsonStrings(object, "t"));
  return update;
}

// The map has one key, "m", in both encodings. The id is copied into a std::string for JSON and
// written from the view for MessagePack.
std::string EncodeResendRequest(std::string_view mach_id, Encoding encoding) {
  if (encoding == Encoding::kJson) {
    return nlohmann::json{{"m", std::string(mach_id)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string out;
  base::MsgWriter w(out);
  w.MapHeader(1);
  w.Str("m");
  w.Str(mach_id);
  return out;
}

// A missing or nil "m" is no error but gives an empty id, which the caller has to expect.
base::Result<std::string> DecodeResendRequest(std::string_view bytes, Encoding encoding) {
  if (bytes.size() > kMaxDatagramBytes) return Bad("datagram too large");
  if (encoding == Encoding::kJson) {
    json object = TRY(ParseJson(bytes));
    return JsonStr(object, "m");
  }
  base::MsgReader r(bytes, kMaxDatagramBytes);
  // TRY returns from the enclosing function, so the reads sit in a lambda: its error lands in `id`
  // and can be wrapped below before it leaves.
  base::Result<std::string> id = [&]() -> base::Result<std::string> {
    TRY(r.BeginItem());
    uint32_t keys = TRY(r.ReadMapHeader());
    std::string id;
    for (uint32_t i = 0; i < keys; ++i) {
      std::string key = TRY(r.ReadStr());
      if (key == "m") {
        id = TRY(ReadOptStr(r));
      } else {
        TRY(r.Skip());
      }
    }
    return id;
  }();
  if (!id.ok() && !base::Is(id.error(), ErrDatagram)) {
    return base::Errorf("%w: %w", ErrDatagram, id.error());
  }
  return id;
}

// The key names differ between the encodings, "StateNames" against "state_names", so a new field
// needs a name in both branches here and in DecodeFullState.
std::string EncodeFullState(const machine::Serialized& state, Encoding encoding) {
  if (encoding == Encoding::kJson) {
    nlohmann::ordered_json out = {{"id", state.id},
                                  {"state_names", state.state_names},
                                  {"time", static_cast<const std::vector<uint64_t>&>(state.time)},
                                  {"queue_tick", state.queue_tick},
                                  {"machine_tick", state.machine_tick},
                                  {"tags", state.tags}};
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  std::string out;
  base::MsgWriter w(out);
  // One for each of the six pairs below; the decoder reads as many keys as this says.
  w.MapHeader(6);
  w.Str("ID");
  w.Str(state.id);
  w.Str("StateNames");
  WriteStrings(w, &state.state_names);
  w.Str("Time");
  WriteUints(w, static_cast<const std::vector<uint64_t>*>(&state.time));
  w.Str("QueueTick");
  w.Uint(state.queue_tick);
  w.Str("MachineTick");
  w.Uint(state.machine_tick);
  w.Str("Tags");
  WriteStrings(w, &state.tags);
  return out;
}

// Missing or null JSON fields become empty or 0. In MessagePack a missing key leaves the field as
// `state` was constructed, and nil sets it to empty or 0.
base::Result<machine::Serialized> DecodeFullState(std::string_view bytes, Encoding encoding) {
  if (bytes.size() > kMaxDatagramBytes) return Bad("datagram too large");
  machine::Serialized state;
  if (encoding == Encoding::kJson) {
    json object = TRY(ParseJson(bytes));
    state.id = TRY(JsonStr(object, "id"));
    state.state_names = TRY(JsonStrings(object, "state_names")).value_or(machine::S{});
    state.time = TRY(JsonUints<uint64_t>(object, "time"));
    state.queue_tick = TRY(JsonUint<uint64_t>(object, "queue_tick"));
    state.machine_tick = TRY(JsonUint<uint32_t>(object, "machine_tick"));
    state.tags = TRY(JsonStrings(object, "tags")).value_or(std::vector<std::string>{});
    return state;
  }
  base::MsgReader r(bytes, kMaxDatagramBytes);
  // As in DecodeResendRequest, the lambda catches the early returns of TRY, so that reader errors
  // can be wrapped. It fills `state` directly; on failure the partly filled value is not returned.
  base::Result<void> read = [&]() -> base::Result<void> {
    TRY(r.BeginItem());
    uint32_t keys = TRY(r.ReadMapHeader());
    for (uint32_t i = 0; i < keys; ++i) {
      std::string key = TRY(r.ReadStr());
      if (key == "ID") {
        state.id = TRY(ReadOptStr(r));
      } else if (key == "StateNames") {
        state.state_names = TRY(ReadStrings(r)).value_or(std::vector<std::string>{});
      } else if (key == "Time") {
        state.time = TRY(ReadUints<uint64_t>(r));
      } else if (key == "QueueTick") {
        state.queue_tick = TRY(ReadOptUint<uint64_t>(r)).value_or(0);
      } else if (key == "MachineTick") {
        state.machine_tick = TRY(ReadOptUint<uint32_t>(r)).value_or(0);
      } else if (key == "Tags") {
        state.tags = TRY(ReadStrings(r)).value_or(std::vector<std::string>{});
      } else {
        TRY(r.Skip());
      }
    }
    if (r.Buffered() != 0) return Bad("bytes after the message");
    return {};
  }();
  if (!read.ok()) {
    if (base::Is(read.error(), ErrDatagram)) return read.error();
    return base::Errorf("%w: %w", ErrDatagram, read.error());
  }
  return state;
}

}  // namespace morvex::graph::network
