#pragma once
// `StateIndex`: what the engine's hot path needs to know of one schema and
// one state order, derived once whenever either is replaced: each name's
// position in the order (a small open-addressing hash table over the
// names), each position's definition and its multi and auto flags. A
// mutation then parses its names and the transition resolves, activates
// and predicts ticks by position, without name lookups in the schema.
//
//   std::shared_ptr<const StateIndex> index = StateIndex::Make(schema, names);
//   int position = index->Find("Ready");   // -1 when the order lacks it
//   bool multi = index->IsMulti(position);
//
// Immutable once made; shared by the machine, its transitions and its
// resolver through std::shared_ptr.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine::internal {

// `to` becomes a copy of `from`, keeping its capacity. State lists are a
// few entries long, where a plain loop beats a call to memcpy.
inline void CopyPositions(std::vector<int>& to, const std::vector<int>& from) {
  if (to.capacity() < from.size()) {
    to.assign(from.begin(), from.end());
    return;
  }
  to.clear();
  for (int position : from) to.emplace_back(position);
}

class StateIndex {
 public:
  // `schema` and `names` are kept; the names may repeat (the first position
  // counts) and may name states the schema lacks (no definition).
  static std::shared_ptr<const StateIndex> Make(std::shared_ptr<const Schema> schema,
                                                std::shared_ptr<const S> names);

  // The name's first position in the order, or -1.
  int Find(std::string_view name) const;
  // The definition at `position`, or null (a name the schema lacks, or a
  // position outside the order).
  const State* Def(int position) const {
    return Holds(position) ? defs_[static_cast<size_t>(position)] : nullptr;
  }
  bool IsMulti(int position) const {
    return Holds(position) && (flags_[static_cast<size_t>(position)] & kMulti) != 0;
  }
  bool IsAuto(int position) const {
    return Holds(position) && (flags_[static_cast<size_t>(position)] & kAuto) != 0;
  }
  // Whether the schema defines `name` (by position when the order holds it).
  bool InSchema(std::string_view name) const;
  // The positions linked to `position` by relations (add, remove, require),
  // directly or through others, share one group number; a mutation of one
  // group cannot change the states of another, except through auto states.
  int Group(int position) const {
    return Holds(position) ? groups_[static_cast<size_t>(position)] : -1;
  }
  // Whether the group of `position` holds an auto state.
  bool GroupHasAuto(int position) const {
    return Holds(position) && group_auto_[static_cast<size_t>(Group(position))] != 0;
  }
  bool HasMulti() const { return has_multi_; }
  bool HasAuto() const { return has_auto_; }
  int Size() const { return static_cast<int>(names_->size()); }
  const S& Names() const { return *names_; }
  const Schema& Defs() const { return *schema_; }
  const std::shared_ptr<const Schema>& SchemaPtr() const { return schema_; }
  const std::shared_ptr<const S>& NamesPtr() const { return names_; }
  // The name at `position`, or "unknown" and the number, as IndexToStates.
  std::string NameOf(int position) const;
  // Appends NameOf(position) to `list`, copying the name in place.
  void AppendName(S& list, int position) const {
    if (position >= 0 && position < Size()) {
      list.push_back(Name(position));
    } else {
      list.push_back(NameOf(position));
    }
  }
  // The name at `position`; the caller passes a position of the order.
  const std::string& Name(int position) const { return (*names_)[static_cast<size_t>(position)]; }

 private:
  static constexpr uint8_t kMulti = 1;
  static constexpr uint8_t kAuto = 2;

  void MakeGroups();
  bool Holds(int position) const {
    return position >= 0 && static_cast<size_t>(position) < defs_.size();
  }

  std::shared_ptr<const Schema> schema_;
  std::shared_ptr<const S> names_;
  std::vector<const State*> defs_;   // by position; points into *schema_
  std::vector<uint8_t> flags_;       // by position: kMulti, kAuto
  std::vector<int> groups_;          // by position: the group, a position of it
  std::vector<uint8_t> group_auto_;  // by group number: 1 when it holds an auto state
  // Open addressing with linear probing; a power of two at least twice the
  // number of names. 0 is an empty slot, otherwise a position plus one.
  std::vector<uint32_t> slots_;
  bool has_multi_ = false;
  bool has_auto_ = false;
};

}  // namespace morvex::machine::internal
