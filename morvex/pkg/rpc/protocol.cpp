/*
 * Translates between the in-memory machine schema and its wire form, finds method names in fixed
 * tables, compares A records by value, and registers the types the object stream carries. ToWire
 * and FromWire mirror each other field by field and share the list helpers, which decide how an
 * absent list travels. RegisterTypes stands apart from them and changes only the registries in
 * base.
 */
#include "morvex/pkg/rpc/protocol.h"

#include <mutex>

#include "base/objstream/objstream.h"

namespace morvex::rpc {

namespace {

// N is deduced from the table, so the scan follows the table's size. The position is the result,
// so reordering a table changes the numbers returned.
template <size_t N>
int IndexOf(const std::string_view (&table)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == name) return static_cast<int>(i);
  }
  // No entry matched; callers must check for -1 before using the result as an index.
  return -1;
}

// Absent and empty lists both become an empty vector, so the wire form cannot tell them apart.
std::vector<std::string> ListOrEmpty(const std::optional<machine::S>& list) {
  return list ? std::vector<std::string>(list->begin(), list->end()) : std::vector<std::string>();
}

// An empty list comes back as absent: a present but empty require goes out as [] and returns as
// nullopt.
std::optional<machine::S> ListOrAbsent(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return machine::S(list);
}

}  // namespace

int ServerMethodIndex(std::string_view name) { return IndexOf(kServerMethods, name); }
int ClientMethodIndex(std::string_view name) { return IndexOf(kClientMethods, name); }

WireSchema ToWire(const machine::Schema& schema) {
  WireSchema wire;
  for (const auto& [name, state] : schema) {
    // Indexing creates the entry, so a state with no relations still keeps its name on the wire.
    WireState& out = wire[name];
    out.Auto = state.auto_;
    out.Multi = state.multi;
    out.Require = ListOrEmpty(state.require);
    out.Add = ListOrEmpty(state.add);
    out.Remove = ListOrEmpty(state.remove);
    out.After = ListOrEmpty(state.after);
    if (state.tags) out.Tags = *state.tags;
  }
  return wire;
}

machine::Schema FromWire(const WireSchema& wire) {
  machine::Schema schema;
  for (const auto& [name, in] : wire) {
    machine::State& state = schema[name];
    state.auto_ = in.Auto;
    state.multi = in.Multi;
    state.require = ListOrAbsent(in.Require);
    state.add = ListOrAbsent(in.Add);
    state.remove = ListOrAbsent(in.Remove);
    state.after = ListOrAbsent(in.After);
    if (!in.Tags.empty()) state.tags = in.Tags;
  }
  return schema;
}

bool A::operator==(const A& other) const {
  // Errors are compared by their text, so distinct error values with equal text match.
  return Id == other.Id && Name == other.Name && MachTime == other.MachTime &&
         QueueTick == other.QueueTick && MachTick == other.MachTick && Addr == other.Addr &&
         ToString(Err) == ToString(other.Err) && Method == other.Method &&
         StartedAt == other.StartedAt && Dispose == other.Dispose;
}

void RegisterTypes() {
  static std::once_flag once;
  // Repeated or concurrent calls register once; later callers wait until the first finishes.
  std::call_once(once, [] {
    (void)base::RegisterObjType<A>("morvex/pkg/rpc.A");
    // A replica's error states carry the exception's record to the source.
    (void)base::RegisterObjType<machine::AException>("morvex/pkg/machine.AException");
    // Relation is a plain number on the wire.
    base::ObjType relation;
    // The name is also read for the AnyType below, which must happen before relation is moved
    // away.
    relation.name = "morvex/pkg/machine.Relation";
    relation.type = &typeid(machine::Relation);
    relation.encode = [](base::ObjEncoder& encoder, const base::Any& value) {
      encoder.Write(static_cast<int64_t>(value.Get<machine::Relation>()->value));
    };
    // A failed read is returned to the decoder's caller through TRY, and no Relation is built.
    relation.decode = [](base::ObjDecoder& decoder, int depth) -> base::Result<base::Any> {
      int8_t number = 0;
      TRY(decoder.Read(number, depth));
      return base::Any(machine::Relation{number});
    };
    (void)base::RegisterAnyType(base::AnyType{relation.name, &typeid(machine::Relation),
                                              [] { return base::Any(machine::Relation{}); }});
    (void)base::RegisterObjType(std::move(relation));
  });
}

}  // namespace morvex::rpc
