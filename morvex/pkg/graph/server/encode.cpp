// The two encodings of the server's answers: JSON under the records' JSON
// keys, MessagePack under their field names.
#include <nlohmann/json.hpp>

#include "base/objstream/msgpack.h"
#include "base/timex/rfc3339.h"
#include "morvex/pkg/graph/gql/db.h"
#include "morvex/pkg/graph/server/encode_internal.h"
#include "morvex/pkg/rpc/protocol.h"

namespace morvex::graph::server {
namespace encode_detail {

using Json = nlohmann::ordered_json;

// A neutral tree both encodings are written from.
struct Node;
using NodeList = std::vector<Node>;
using NodeMap = std::vector<std::pair<std::string, Node>>;
// The variant decides how a value is written, so signed and unsigned integers are separate
// alternatives. A NodeMap is a plain list of pairs that keeps insertion order and does not check
// for repeated keys, so a builder must add each key once. A Node built without a value is null.
struct Node {
  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, NodeList, NodeMap>
      value = nullptr;
};

Node Str(std::string text) { return {std::move(text)}; }
// Keeps the number unsigned, so a sum above the signed 64-bit maximum, such as
// 18446744073709551615, is not turned negative in either encoding.
Node U(uint64_t n) { return {n}; }
Node Strings(const std::vector<std::string>& list) {
  NodeList out;
  for (const std::string& s : list) out.push_back(Str(s));
  return {std::move(out)};
}
Node Uints(const std::vector<uint64_t>& list) {
  NodeList out;
  for (uint64_t n : list) out.push_back(U(n));
  return {std::move(out)};
}
// Times become text here, before an encoding is chosen, so MessagePack carries them as strings too
// and not as a timestamp extension.
Node Time(history::WallTime time) { return Str(base::FormatRfc3339Nano(time)); }

// Turns a query value into a tree by trying the types it may hold one after another. An error in a
// nested item is passed straight up by TRY, so the caller gets the whole tree or none of it.
base::Result<Node> FromAny(const base::Any& value, int depth) {
  // The outermost value has depth 0, so depth 64 still passes and 65 fails. Of lists nested in one
  // another, the 65th may exist but must be empty. The limit also bounds the recursion here and
  // later in ToJson and ToMsgpack.
  if (depth > 64) return base::Error::New("value nested too deeply");
  if (!value.has_value()) return Node{};
  if (const bool* b = value.Get<bool>()) return Node{*b};
  if (const int64_t* i = value.Get<int64_t>()) return Node{*i};
  if (const uint64_t* u = value.Get<uint64_t>()) return Node{*u};
  // Node has no plain int alternative, so the value is widened to the signed 64-bit one.
  if (const int* i = value.Get<int>()) return Node{int64_t{*i}};
  if (const double* d = value.Get<double>()) return Node{*d};
  if (const std::string* s = value.Get<std::string>()) return Str(*s);
  if (const gql::PlainList* list = value.Get<gql::PlainList>()) {
    NodeList out;
    for (const base::Any& item : *list) out.push_back(TRY(FromAny(item, depth + 1)));
    return Node{std::move(out)};
  }
  if (const gql::PlainMap* map = value.Get<gql::PlainMap>()) {
    NodeMap out;
    for (const auto& [key, item] : *map) out.emplace_back(key, TRY(FromAny(item, depth + 1)));
    return Node{std::move(out)};
  }
  // A row adds no depth of its own: a cell is at depth + 1, just like an item of a plain list.
  if (const gql::ResultRows* rows = value.Get<gql::ResultRows>()) {
    NodeList out;
    for (const gql::PlainMap& row : *rows) {
      NodeMap fields;
      for (const auto& [key, item] : row) fields.emplace_back(key, TRY(FromAny(item, depth + 1)));
      out.push_back(Node{std::move(fields)});
    }
    return Node{std::move(out)};
  }
  // A type not listed above fails the whole result, so a caller is not handed rows with a cell
  // silently dropped.
  return base::Errorf("cannot encode a value of type %s", value.TypeName());
}

// Flags and relations that are not set get no key, which keeps a plain state down to an empty map.
// A state A with nothing set and a state B that requires A give {"A":{},"B":{"require":["A"]}}.
Node FromSchema(const machine::Schema& schema) {
  NodeMap out;
  for (const auto& [name, state] : schema) {
    NodeMap fields;
    if (state.auto_) fields.emplace_back("auto", Node{true});
    if (state.multi) fields.emplace_back("multi", Node{true});
    // The pairs hold pointers so that the relation lists are not copied. All four fields must have
    // one type, or the braced list has no common element type and the loop does not compile.
    for (auto [key, list] :
         {std::pair{"require", &state.require}, std::pair{"add", &state.add},
          std::pair{"remove", &state.remove}, std::pair{"after", &state.after}}) {
      if (*list) fields.emplace_back(key, Strings(**list));
    }
    out.emplace_back(name, Node{std::move(fields)});
  }
  return {std::move(out)};
}

// There is no encoding flag here, so these key names appear unchanged in both JSON and
// MessagePack; renaming one changes both forms for clients.
Node FromMachineRecord(const history::MachineRecord& r) {
  return {NodeMap{{"MachId", Str(r.MachId)},
                  {"StateNames", Strings(r.StateNames)},
                  {"Schema", FromSchema(r.Schema)},
                  {"FirstTracking", Time(r.FirstTracking)},
                  {"LastTracking", Time(r.LastTracking)},
                  {"LastSync", Time(r.LastSync)},
                  {"MTime", Uints(r.MTime)},
                  {"MTimeSum", U(r.MTimeSum)},
                  {"MachTick", U(r.MachTick)},
                  {"NextId", U(r.NextId)}}};
}

Node FromMemoryRecord(const history::MemoryRecord& r) {
  const history::TimeRecord& t = r.Time;
  Node time{NodeMap{{"MutType", Node{t.MutType.value}},
                    {"MTimeSum", U(t.MTimeSum)},
                    {"MTimeTrackedSum", U(t.MTimeTrackedSum)},
                    {"MTimeDiffSum", U(t.MTimeDiffSum)},
                    {"MTimeTrackedDiffSum", U(t.MTimeTrackedDiffSum)},
                    {"MTimeRecordDiffSum", U(t.MTimeRecordDiffSum)},
                    {"HTime", Time(t.HTime)},
                    {"MTimeTracked", Uints(t.MTimeTracked)},
                    {"MTimeTrackedDiff", Uints(t.MTimeTrackedDiff)},
                    {"MachTick", U(t.MachTick)}}};
  // Stays null when the record has no transition. The "Transition" key is written either way, so a
  // reader can rely on finding it.
  Node transition;
  if (const history::TransitionRecord* x = r.Transition.get()) {
    NodeList called;
    for (int c : x->Called) called.push_back(Node{int64_t{c}});
    NodeMap arguments;
    for (const auto& [key, value] : x->Arguments) arguments.emplace_back(key, Str(value));
    transition = Node{NodeMap{{"TransitionId", Str(x->TransitionId)},
                              {"TimeRecordId", U(x->TimeRecordId)},
                              {"SourceTx", Str(x->SourceTx)},
                              {"SourceMach", Str(x->SourceMach)},
                              {"IsAuto", Node{x->IsAuto}},
                              {"IsAccepted", Node{x->IsAccepted}},
                              {"IsCheck", Node{x->IsCheck}},
                              {"IsBroken", Node{x->IsBroken}},
                              {"QueueLen", U(x->QueueLen)},
                              {"QueuedAt", U(x->QueuedAt)},
                              {"ExecutedAt", U(x->ExecutedAt)},
                              {"Called", Node{std::move(called)}},
                              {"Arguments", Node{std::move(arguments)}}}};
  }
  return {NodeMap{{"Time", std::move(time)}, {"Transition", std::move(transition)}}};
}

// Walks the tree and builds a JSON value of the same shape. The recursion is as deep as the tree,
// which FromAny bounds for query values.
Json ToJson(const Node& node) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, NodeList>) {
          // The array is made explicitly because a default Json is null, and an empty list must
          // come out as [] and not as null.
          Json out = Json::array();
          for (const Node& item : v) out.push_back(ToJson(item));
          return out;
        } else if constexpr (std::is_same_v<V, NodeMap>) {
          Json out = Json::object();
          // Assigning by key means that a repeated key would keep its last value, while ToMsgpack
          // would write both pairs.
          for (const auto& [key, item] : v) out[key] = ToJson(item);
          return out;
        } else {
          return Json(v);
        }
      },
      node.value);
}

// Writes the tree straight to the writer, depth first. The integer branches stay apart so that
// each number goes out through the call for its own signedness.
void ToMsgpack(base::MsgWriter& w, const Node& node) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          w.Nil();
        } else if constexpr (std::is_same_v<V, bool>) {
          w.Bool(v);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          w.Int(v);
        } else if constexpr (std::is_same_v<V, uint64_t>) {
          w.Uint(v);
        } else if constexpr (std::is_same_v<V, double>) {
          w.Double(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          w.Str(v);
        } else if constexpr (std::is_same_v<V, NodeList>) {
          // The header states how many items follow, so exactly that many must be written after
          // it; skipping an item in the loop would make a reader take later bytes for this list.
          w.ArrayHeader(static_cast<uint32_t>(v.size()));
          for (const Node& item : v) ToMsgpack(w, item);
        } else {
          // The last branch takes whatever the tests above did not match, which today is NodeMap
          // alone. A new alternative in Node needs its own branch before this one.
          w.MapHeader(static_cast<uint32_t>(v.size()));
          for (const auto& [key, item] : v) {
            w.Str(key);
            ToMsgpack(w, item);
          }
        }
      },
      node.value);
}

std::string Encode(const Node& node, bool msgpack) {
  if (msgpack) {
    std::string out;
    base::MsgWriter w(out);
    ToMsgpack(w, node);
    return out;
  }
  // The JSON is compact and ends in a newline. With the replace handler, bytes that are not valid
  // UTF-8 become the replacement character; the default handler would throw on such a string.
  return ToJson(node).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace encode_detail

using namespace encode_detail;

std::string EncodeError(std::string_view text, bool msgpack) {
  return Encode(Node{NodeMap{{"error", Str(std::string(text))}}}, msgpack);
}

std::string EncodeSerialized(const machine::Serialized& s, bool msgpack) {
  // Uints takes a vector of uint64_t, so the ticks are copied into one whatever container the
  // state keeps them in.
  std::vector<uint64_t> time(s.time.begin(), s.time.end());
  // The two branches differ only in their key names. A field added to one must be added to the
  // other, or clients of the two encodings see different states.
  if (msgpack) {
    return Encode(Node{NodeMap{{"ID", Str(s.id)},
                               {"StateNames", Strings(s.state_names)},
                               {"Time", Uints(time)},
                               {"QueueTick", U(s.queue_tick)},
                               {"MachineTick", U(s.machine_tick)},
                               {"Tags", Strings(s.tags)}}},
                  true);
  }
  return Encode(Node{NodeMap{{"id", Str(s.id)},
                             {"state_names", Strings(s.state_names)},
                             {"time", Uints(time)},
                             {"queue_tick", U(s.queue_tick)},
                             {"machine_tick", U(s.machine_tick)},
                             {"tags", Strings(s.tags)}}},
                false);
}

base::Result<std::string> EncodeValue(const base::Any& value, bool msgpack) {
  // The tree is complete before a byte is written, so a value that cannot be encoded yields an
  // error and no partial text.
  Node node = TRY(FromAny(value, 0));
  return Encode(node, msgpack);
}

// Writes "action" and "machine" each time and the other keys only when they hold something, so a
// missing "bool" stands for false and a missing "records" for an empty list.
std::string EncodeHistory(const histgraph::HistoryResp& resp, bool msgpack) {
  NodeMap fields{{"action", Str(std::string(types::HistoryActionName(resp.Action)))},
                 {"machine", Str(resp.Machine)}};
  if (resp.Bool) fields.emplace_back("bool", Node{true});
  if (!resp.State.empty()) fields.emplace_back("state", Str(resp.State));
  if (!resp.Records.empty()) {
    NodeList records;
    for (const auto& record : resp.Records) {
      // Null entries are skipped, so "records" may be shorter than the list in the response, and
      // is [] if all its entries are null.
      if (record) records.push_back(FromMemoryRecord(*record));
    }
    fields.emplace_back("records", Node{std::move(records)});
  }
  if (resp.Record) fields.emplace_back("record", FromMachineRecord(*resp.Record));
  return Encode(Node{std::move(fields)}, msgpack);
}

// Takes the whole message or nothing: one value that is not a string fails it. WsReply counts on
// this error to tell a request map from query text.
base::Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view bytes,
                                                                 bool msgpack) {
  std::map<std::string, std::string> out;
  if (!msgpack) {
    // With exceptions turned off, a syntax error gives a discarded value, which the next line
    // turns into an ordinary error.
    Json value = Json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return base::Error::New("not an object");
    for (const auto& [key, item] : value.items()) {
      if (!item.is_string()) return base::Error::New("not a string map");
      out[key] = item.get<std::string>();
    }
    return out;
  }
  base::MsgReader r(bytes, kMaxWsMessageBytesForDecode);
  TRY(r.BeginItem());
  if (TRY(r.Peek()) != base::MsgType::kMap) return base::Error::New("not a map");
  uint32_t keys = TRY(r.ReadMapHeader());
  // The count comes from the message, so nothing is reserved from it; the first failed read ends
  // the loop through TRY. A key that comes twice keeps its last value.
  for (uint32_t i = 0; i < keys; ++i) {
    if (TRY(r.Peek()) != base::MsgType::kStr) return base::Error::New("not a string map");
    std::string key = TRY(r.ReadStr());
    if (TRY(r.Peek()) != base::MsgType::kStr) return base::Error::New("not a string map");
    out[key] = TRY(r.ReadStr());
  }
  // The message must be exactly one map. The bytes 81 a1 61 a1 62 decode to {"a": "b"}; with one
  // more byte after them the message is refused.
  if (r.Buffered() != 0) return base::Error::New("bytes after the map");
  return out;
}

// Gives nullopt for another type, a broken string or trailing bytes alike, without saying which.
// WsReply then falls back to the raw bytes as the query text.
std::optional<std::string> DecodeMsgpackString(std::string_view bytes) {
  base::MsgReader r(bytes, kMaxWsMessageBytesForDecode);
  if (!r.BeginItem().ok()) return std::nullopt;
  base::Result<base::MsgType> type = r.Peek();
  if (!type.ok() || *type != base::MsgType::kStr) return std::nullopt;
  base::Result<std::string> text = r.ReadStr();
  if (!text.ok() || r.Buffered() != 0) return std::nullopt;
  return *text;
}

}  // namespace morvex::graph::server
