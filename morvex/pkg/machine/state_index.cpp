/*
 * Turns a schema and a state order into tables read by position, so that later questions about a
 * state need a short hash probe or an array access. Make fills the name table, the definitions and
 * the flags in one pass over the order, then MakeGroups joins the positions linked by relations,
 * using Find on the table just built. The lookups only read these tables.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "morvex/pkg/machine/state_index_internal.h"

namespace morvex::machine::internal {
namespace {

// FNV-1a: state names are short, where it beats a general string hash; the
// table only needs the low bits spread.
size_t HashName(std::string_view name) {
  uint64_t hash = 14695981039346656037u;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211u;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

// State names are short: a plain loop beats a call to memcmp.
bool SameChars(const char* a, const char* b, size_t size) {
  if (size > 32) return std::char_traits<char>::compare(a, b, size) == 0;
  for (size_t i = 0; i < size; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

// `schema_`, `names_` and the slots must be set before MakeGroups runs, since it calls Find. Both
// arguments must be non-null.
std::shared_ptr<const StateIndex> StateIndex::Make(std::shared_ptr<const Schema> schema,
                                                   std::shared_ptr<const S> names) {
  auto index = std::make_shared<StateIndex>();
  const S& order = *names;
  // At most half of the slots fill up, so every probe meets its name or an empty slot and ends.
  // Five names need at least 10 slots: 4, 8, then 16.
  size_t slot_count = 4;
  while (slot_count < order.size() * 2) slot_count *= 2;
  index->slots_.assign(slot_count, 0);
  index->defs_.assign(order.size(), nullptr);
  index->flags_.assign(order.size(), 0);
  for (size_t position = 0; position < order.size(); position++) {
    const std::string& name = order[position];
    auto def = schema->find(name);
    if (def != schema->end()) {
      // Points into the schema's own storage, which `schema_` keeps alive as long as the index.
      index->defs_[position] = &def->second;
      uint8_t flags = (def->second.multi ? kMulti : 0) | (def->second.auto_ ? kAuto : 0);
      index->flags_[position] = flags;
      index->has_multi_ = index->has_multi_ || def->second.multi;
    }
    // First position wins: a repeated name keeps its earlier slot.
    size_t mask = slot_count - 1;
    for (size_t slot = HashName(name) & mask;; slot = (slot + 1) & mask) {
      uint32_t entry = index->slots_[slot];
      if (entry == 0) {
        index->slots_[slot] = static_cast<uint32_t>(position + 1);
        break;
      }
      if (order[entry - 1] == name) break;
    }
  }
  // Runs over the whole schema, so an auto state that the order lacks counts too; `has_multi_`
  // covers only states in the order.
  for (const auto& [name, def] : *schema) index->has_auto_ = index->has_auto_ || def.auto_;
  index->schema_ = std::move(schema);
  index->names_ = std::move(names);
  index->MakeGroups();
  return index;
}

void StateIndex::MakeGroups() {
  // Union-find over the positions, joined along every relation.
  std::vector<int>& parent = groups_;
  parent.resize(defs_.size());
  for (size_t i = 0; i < parent.size(); i++) parent[i] = static_cast<int>(i);
  auto root = [&parent](int position) {
    while (parent[static_cast<size_t>(position)] != position) {
      int up = parent[static_cast<size_t>(position)];
      parent[static_cast<size_t>(position)] = parent[static_cast<size_t>(up)];
      position = up;
    }
    return position;
  };
  for (size_t position = 0; position < defs_.size(); position++) {
    const State* def = defs_[position];
    if (def == nullptr) continue;
    // `after` is not among these lists, so it joins no groups.
    for (const std::optional<S>* list : {&def->add, &def->remove, &def->require}) {
      if (!list->has_value()) continue;
      for (const std::string& name : **list) {
        int other = Find(name);
        if (other < 0) continue;
        int a = root(static_cast<int>(position));
        int b = root(other);
        // The smaller root wins, so a group's number is its lowest position. With order [A, B, C],
        // B requiring C and C adding A, the parents become [0, 1, 1], then [0, 0, 1]; the last
        // loop flattens them to [0, 0, 0].
        if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
  }
  group_auto_.assign(defs_.size(), 0);
  for (size_t position = 0; position < defs_.size(); position++) {
    int group = root(static_cast<int>(position));
    parent[position] = group;
    if ((flags_[position] & kAuto) != 0) group_auto_[static_cast<size_t>(group)] = 1;
  }
}

int StateIndex::Find(std::string_view name) const {
  size_t mask = slots_.size() - 1;
  const S& order = *names_;
  for (size_t slot = HashName(name) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = slots_[slot];
    if (entry == 0) return -1;
    const std::string& candidate = order[entry - 1];
    if (candidate.size() == name.size() && SameChars(candidate.data(), name.data(), name.size())) {
      return static_cast<int>(entry - 1);
    }
  }
}

std::string StateIndex::NameOf(int position) const {
  if (position < 0 || position >= Size()) return "unknown" + std::to_string(position);
  return Name(position);
}

bool StateIndex::InSchema(std::string_view name) const {
  // A name that the order lacks can still be in the schema, hence the second search.
  int position = Find(name);
  if (position >= 0 && defs_[static_cast<size_t>(position)] != nullptr) return true;
  return schema_->contains(name);
}

}  // namespace morvex::machine::internal
