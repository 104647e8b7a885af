#pragma once
// State definitions (`State`) and schemas (`Schema`): the states of a machine
// with their flags and relations, and the operations that build, merge,
// prefix, nest, filter and normalise them.
//
//   Schema schema{{"Ready", State{.require = S{"Start"}}},
//                 {"Start", State{.add = S{"Ready"}}}};
//   ParsedSchema parsed = schema.Parse();
//   if (base::Is(parsed.err, ErrSchema)) { ... }  // require-remove conflicts
//
// Each relation list and `tags` tells an absent list (std::nullopt) from an
// empty one: an overlay's empty list clears the base's under StateSet, an
// absent one leaves it. Copies keep the distinction.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/record/record.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

struct State {
  bool auto_ = false;  // activated by the machine itself after a transition
  bool multi = false;  // may be activated again while active
  std::optional<S> require;
  std::optional<S> add;
  std::optional<S> remove;
  std::optional<S> after;
  std::optional<std::vector<std::string>> tags;

  // A deep copy (the lists are values, so a copy is deep).
  State Clone() const { return *this; }
  // StateAdd(*this, overlay).
  State Extend(const State& overlay) const;
  // StateSet(*this, auto_value, multi_value, overlay).
  State Set(bool auto_value, bool multi_value, const State& overlay) const;
  // Replaces the relations the overlay has; keeps this state's flags.
  State SetRels(const State& overlay) const;
  bool HasTag(std::string_view tag) const;

  bool operator==(const State&) const = default;

  LARIMO_RECORD(State, "machine.State", LARIMO_FIELD(auto_, R"(json:"auto,omitempty")"),
                LARIMO_FIELD(multi, R"(json:"multi,omitempty")"),
                LARIMO_FIELD(require, R"(json:"require,omitempty")"),
                LARIMO_FIELD(add, R"(json:"add,omitempty")"),
                LARIMO_FIELD(remove, R"(json:"remove,omitempty")"),
                LARIMO_FIELD(after, R"(json:"after,omitempty")"),
                LARIMO_FIELD(tags, R"(json:"tags,omitempty")"))
};

// Flags OR-ed; each relation the overlay has is united after the base's
// (SAdd); tags stay the base's.
State StateAdd(const State& base, const State& overlay);
// The given flags; each relation the overlay has replaces the base's; tags
// stay the base's.
State StateSet(const State& base, bool auto_value, bool multi_value, const State& overlay);

struct ParsedSchema;

// Whether Prefix leaves a state alone whose name already has the prefix.
enum class KeepPrefixed { kNo, kYes };

// A map from state name to definition. Iteration follows name order, but no
// operation promises an order unless it says so.
class Schema : public std::map<std::string, State, std::less<>> {
 public:
  using std::map<std::string, State, std::less<>>::map;

  // With no schema: this schema. Otherwise copies of this schema's states
  // with each given schema's states put over them whole (not merged), less
  // the state with the empty name.
  template <typename... Schemas>
  Schema Merge(const Schemas&... schemas) const {
    if constexpr (sizeof...(Schemas) == 0) {
      return *this;
    } else {
      return MergeList({&static_cast<const Schema&>(schemas)...});
    }
  }
  Schema MergeList(std::initializer_list<const Schema*> schemas) const;
  // Prefixes state names and their relation names; see the definition.
  Schema Prefix(std::string_view prefix, KeepPrefixed keep_prefixed, const S& only,
                const S& except) const;
  // The listed states only, prefixed; relation names are prefixed when the
  // list holds them.
  Schema Nest(std::string_view prefix, const S& states) const;
  Schema Clone() const { return *this; }
  // A normalised copy and the require-remove conflicts found (joined).
  ParsedSchema Parse() const;
  Schema FilterByTag(std::string_view tag) const;
  // States with a tag that begins with `key` and ":".
  Schema FilterByTagKey(std::string_view key) const;
  S Names() const;
  // The state's Add, After, Require and Remove lists joined, repeats kept.
  S AdjacentStates(std::string_view state) const;
  // The definition, or an empty one.
  State Get(std::string_view state) const;
  // Whether this schema holds every state of `other`.
  bool Implements(const Schema& other) const;
  bool HasStates(const S& states) const;
};

struct ParsedSchema {
  Schema schema;
  base::Error err;  // empty when no conflict was found
};

}  // namespace morvex::machine
