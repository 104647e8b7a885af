/*
 * Combines, rewrites and queries state definitions as values: the State and Schema methods return
 * new objects or answers and leave the object they are called on unchanged. StateAdd and StateSet
 * walk the relation lists through one table of member pointers, and Extend, Set and SetRels
 * forward to them. Prefix, Nest and Parse copy each definition, edit the copy's lists and insert
 * it into a new map. Through these rewrites an absent list stays absent, and a list that loses its
 * last name stays present but empty.
 */
#include "morvex/pkg/machine/schema.h"

#include <algorithm>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"

namespace morvex::machine {
namespace {

using Relation = std::optional<S> State::*;
// Drives the loops of StateAdd and StateSet; `tags` is not in it, which is why both keep the
// base's tags. A new relation has to be listed here, and also in Prefix, Nest, Parse and
// AdjacentStates, which name the members themselves.
constexpr Relation kRelations[] = {&State::add, &State::remove, &State::require, &State::after};

// Removes the first occurrence of `name`; true when there was one.
bool EraseFirst(S& list, std::string_view name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

std::optional<S> PrefixAll(const std::optional<S>& list, std::string_view prefix) {
  if (!list) return std::nullopt;
  return list->Prefix(prefix);
}

// Names that `listed` holds get the prefix; the others stay.
std::optional<S> PrefixListed(const std::optional<S>& list, std::string_view prefix,
                              const S& listed) {
  if (!list) return std::nullopt;
  S result;
  result.reserve(list->size());
  for (const std::string& name : *list) {
    // With prefix "db" and `listed` {A, B}, the list {B, C} becomes {dbB, C}: C is outside the
    // nested group and keeps the name it has there.
    result.push_back(listed.Has(name) ? std::string(prefix) + name : name);
  }
  return result;
}

}  // namespace

State StateAdd(const State& base, const State& overlay) {
  State result = base;
  result.auto_ = base.auto_ || overlay.auto_;
  result.multi = base.multi || overlay.multi;
  for (Relation relation : kRelations) {
    // Tests presence, not size: an empty overlay list over an absent base list gives an empty
    // list, not an absent one.
    if (!(overlay.*relation)) continue;
    const S empty;
    const S& own = (base.*relation) ? *(base.*relation) : empty;
    result.*relation = SAdd(own, *(overlay.*relation));
  }
  return result;
}

// The overlay's own flags are ignored in favour of the two arguments, which lets SetRels keep a
// state's flags by passing them back in.
State StateSet(const State& base, bool auto_value, bool multi_value, const State& overlay) {
  State result = base;
  result.auto_ = auto_value;
  result.multi = multi_value;
  for (Relation relation : kRelations) {
    if (overlay.*relation) result.*relation = overlay.*relation;
  }
  return result;
}

State State::Extend(const State& overlay) const { return StateAdd(*this, overlay); }

State State::Set(bool auto_value, bool multi_value, const State& overlay) const {
  return StateSet(*this, auto_value, multi_value, overlay);
}

State State::SetRels(const State& overlay) const { return StateSet(*this, auto_, multi, overlay); }

bool State::HasTag(std::string_view tag) const {
  return tags && std::find(tags->begin(), tags->end(), tag) != tags->end();
}

Schema Schema::MergeList(std::initializer_list<const Schema*> schemas) const {
  Schema result = *this;
  for (const Schema* schema : schemas) {
    // The last schema to define a name wins, and no relation, flag or tag of the earlier
    // definition survives.
    for (const auto& [name, state] : *schema) result.insert_or_assign(name, state);
  }
  result.erase("");
  return result;
}

// `only` and `except` filter just when they are not empty, and a name in both is left out.
// Relation names are prefixed whether or not the states they name pass the filters.
Schema Schema::Prefix(std::string_view prefix, KeepPrefixed keep_prefixed, const S& only,
                      const S& except) const {
  Schema result;
  for (const auto& [name, state] : *this) {
    if (!only.empty() && !only.Has(name)) continue;
    if (!except.empty() && except.Has(name)) continue;
    // A kept state skips the relation rewrite too: with prefix "db", a "dbReady" that requires
    // "Start" goes on requiring "Start".
    if (keep_prefixed == KeepPrefixed::kYes && name.starts_with(prefix)) {
      result.insert_or_assign(name, state);
      continue;
    }
    State copy = state;
    copy.after = PrefixAll(state.after, prefix);
    copy.add = PrefixAll(state.add, prefix);
    copy.remove = PrefixAll(state.remove, prefix);
    copy.require = PrefixAll(state.require, prefix);
    result.insert_or_assign(std::string(prefix) + name, std::move(copy));
  }
  return result;
}

Schema Schema::Nest(std::string_view prefix, const S& states) const {
  Schema result;
  for (const std::string& name : states) {
    // Get answers an unknown name with a default State, so a listed state this schema lacks still
    // appears in the result, without relations.
    State copy = Get(name);
    copy.require = PrefixListed(copy.require, prefix, states);
    copy.add = PrefixListed(copy.add, prefix, states);
    copy.remove = PrefixListed(copy.remove, prefix, states);
    copy.after = PrefixListed(copy.after, prefix, states);
    result.insert_or_assign(std::string(prefix) + name, std::move(copy));
  }
  return result;
}

// Membership is checked against this schema, not the half-built result, so the outcome does not
// depend on which state comes first. Conflicts are collected without ending the walk, and a state
// in conflict still goes into the result.
ParsedSchema Schema::Parse() const {
  ParsedSchema parsed;
  std::vector<base::Error> conflicts;
  for (const auto& [name, definition] : *this) {
    State state = definition;
    // 1. A state does not remove itself.
    if (state.remove) EraseFirst(*state.remove, name);
    // 2. Adding wins over removing; unknown added states go. The list before
    // this step is the definition's own.
    if (state.add) {
      // Walks the definition's list because state.add may shrink in the body, which would
      // invalidate the loop's iterators. For example, add {B, X, X} and remove {B, C}, with only X
      // unknown, end as add {B} and remove {C}: one X goes per pass.
      for (const std::string& other : *definition.add) {
        if (state.remove && EraseFirst(*state.remove, other)) continue;
        if (!contains(other)) EraseFirst(*state.add, other);
      }
    }
    // 3. A state does not come after itself.
    if (state.after) EraseFirst(*state.after, name);
    // 4. A required state that is also removed is a conflict.
    if (state.require && state.remove) {
      // Comes after steps 1 and 2, so a name they took out of `remove` is no conflict: B in
      // require, add and remove alike passes. Comes before step 5, so an unknown name in both
      // lists is still reported.
      for (const std::string& other : *state.require) {
        if (state.remove->Has(other)) {
          conflicts.push_back(
              base::Errorf("%w: require-remove conflict for %s to %s", ErrSchema, name, other));
        }
      }
    }
    // 5, 6. Unknown removed and after states go: one occurrence per listed
    // occurrence, so none stays.
    for (Relation relation : {&State::remove, &State::after}) {
      if (state.*relation) {
        std::erase_if(*(state.*relation),
                      [&](const std::string& other) { return !contains(other); });
      }
    }
    parsed.schema.insert_or_assign(name, std::move(state));
  }
  parsed.err = base::Join(std::move(conflicts));
  return parsed;
}

Schema Schema::FilterByTag(std::string_view tag) const {
  Schema result;
  for (const auto& [name, state] : *this) {
    if (state.HasTag(tag)) result.insert_or_assign(name, state);
  }
  return result;
}

Schema Schema::FilterByTagKey(std::string_view key) const {
  // The colon is part of the match: key "env" accepts "env:prod" but neither "env" nor "envoy:1".
  std::string head = std::string(key) + ":";
  Schema result;
  for (const auto& [name, state] : *this) {
    if (!state.tags) continue;
    for (const std::string& tag : *state.tags) {
      if (tag.starts_with(head)) {
        result.insert_or_assign(name, state);
        break;
      }
    }
  }
  return result;
}

S Schema::Names() const {
  S names;
  names.reserve(size());
  for (const auto& entry : *this) names.push_back(entry.first);
  return names;
}

S Schema::AdjacentStates(std::string_view state) const {
  auto it = find(state);
  if (it == end()) return {};
  S result;
  for (Relation relation : {&State::add, &State::after, &State::require, &State::remove}) {
    const std::optional<S>& list = it->second.*relation;
    if (list) result.insert(result.end(), list->begin(), list->end());
  }
  return result;
}

State Schema::Get(std::string_view state) const {
  auto it = find(state);
  return it == end() ? State{} : it->second;
}

// Compares names only, so differing definitions of the same state do not matter; an empty `other`
// gives true.
bool Schema::Implements(const Schema& other) const {
  for (const auto& entry : other) {
    if (!contains(entry.first)) return false;
  }
  return true;
}

bool Schema::HasStates(const S& states) const {
  for (const std::string& name : states) {
    if (!contains(name)) return false;
  }
  return true;
}

}  // namespace morvex::machine
