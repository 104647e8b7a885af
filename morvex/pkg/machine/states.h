#pragma once
// States-definition records: a record whose string fields are a schema's
// state names, filled with their own field names once at start-up by
// `NewStates`, with the ordered list of all names and the automatic groups
// (which mixin contributed which states); and state-groups records, named
// lists of states, completed by `NewStateGroups`.
//
//   struct NetStatesDef : virtual StatesBase {
//     std::string Online, Offline;
//     LARIMO_RECORD(NetStatesDef, "app.NetStatesDef", LARIMO_EMBED(StatesBase),
//                   LARIMO_FIELD(Online), LARIMO_FIELD(Offline))
//   };
//   struct AppStatesDef : virtual StatesBase, NetStatesDef {
//     std::string Start, Ready;
//     LARIMO_RECORD(AppStatesDef, "app.AppStatesDef", LARIMO_EMBED(StatesBase),
//                   LARIMO_FIELD(Start), LARIMO_FIELD(Ready), LARIMO_EMBED(NetStatesDef))
//   };
//   // Never destroyed: threads still running at exit may read it.
//   inline const AppStatesDef& ss = *new AppStatesDef(NewStates(AppStatesDef{}));
//   ss.Ready;    // "Ready"
//   ss.Names();  // [Exception Start Ready Online Offline]
//
// State fields are named after their states, so they use the states'
// spelling (PascalCase). Mixins are embedded as base classes listed with
// LARIMO_EMBED, and share one StatesBase: derive from it virtually. A named
// member `std::shared_ptr<OtherStatesDef> Net` is walked with the prefix
// "Net" (its states become "NetOnline", ...). Fields not listed in the record
// description, and records held by value, contribute nothing.
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/record/record.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

// Group name to the positions in Names() of the states it contributed.
using StateGroupsMap = std::map<std::string, std::vector<int>>;

// Everything that carries a StatesBase.
class States {
 public:
  virtual ~States() = default;
  virtual S Names() const = 0;
  // Stores the names without repeats, first occurrences kept in order.
  virtual void SetNames(const S& names) = 0;
  virtual void SetStateGroups(StateGroupsMap groups, std::vector<std::string> order) = 0;
  virtual std::pair<StateGroupsMap, std::vector<std::string>> StateGroups() const = 0;
};

class StatesBase : public States {
 public:
  std::string Exception;  // every record offers the Exception state

  S Names() const override { return names_; }
  void SetNames(const S& names) override { names_ = names.Unique(); }
  void SetStateGroups(StateGroupsMap groups, std::vector<std::string> order) override {
    groups_ = std::move(groups);
    groups_order_ = std::move(order);
  }
  std::pair<StateGroupsMap, std::vector<std::string>> StateGroups() const override {
    return {groups_, groups_order_};
  }
  // Put before this record's names when it is reached as a named member.
  const std::string& Prefix() const { return prefix_; }
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }

  LARIMO_RECORD(StatesBase, "machine.StatesBase", LARIMO_FIELD(Exception))

 private:
  S names_;  // in the order NewStates met them, without repeats
  StateGroupsMap groups_;
  std::vector<std::string> groups_order_;
  std::string prefix_;
};

namespace internal {

template <typename T>
struct SharedRecord : std::false_type {};
template <typename T>
struct SharedRecord<std::shared_ptr<T>> : std::bool_constant<base::DescribedRecord<T>> {
  using Record = T;
};

struct StatesWalk {
  S& names;
  StateGroupsMap& groups;
  std::vector<std::string>& order;
};

inline constexpr std::string_view kBaseGroup = "StatesBase";

template <typename R>
void ParseStateNames(R& record, StatesWalk& walk, const std::string& group,
                     const std::string& prefix);

template <typename V>
void ParseStateField(const base::FieldInfo& info, V& value, StatesWalk& walk,
                     const std::string& group, const std::string& prefix) {
  if constexpr (base::DescribedRecord<V>) {
    // An embedded mixin or the base: its group is named after its type.
    if (info.embedded) ParseStateNames(value, walk, std::string(info.name), prefix);
  } else if constexpr (SharedRecord<V>::value) {
    // A named member: created when absent, walked under its own prefix.
    using Record = typename SharedRecord<V>::Record;
    if (value == nullptr) value = std::make_shared<Record>();
    std::string member_prefix = prefix + std::string(info.name);
    if constexpr (std::is_base_of_v<StatesBase, Record>) {
      static_cast<StatesBase&>(*value).SetPrefix(member_prefix);
    }
    ParseStateNames(*value, walk, std::string(info.name), member_prefix);
  } else if constexpr (std::is_same_v<V, std::string>) {
    std::string name = prefix + std::string(info.name);
    value = name;
    if (walk.names.Has(name)) return;
    if (group != kBaseGroup) walk.groups[group].push_back(static_cast<int>(walk.names.size()));
    walk.names.push_back(std::move(name));
  }
}

template <typename R>
void ParseStateNames(R& record, StatesWalk& walk, const std::string& group,
                     const std::string& prefix) {
  if (group != kBaseGroup) {
    walk.groups[group] = {};
    walk.order.push_back(group);
  }
  base::ForEachField(record, [&](const base::FieldInfo& info, auto& value) {
    ParseStateField(info, value, walk, group, prefix);
  });
}

// Where a state-groups record keeps its lists by name: its own fields first,
// then those reached through embedded records, shallowest first.
template <typename R>
void CollectGroupFields(R& record, int depth, std::map<std::string, std::pair<int, S*>>& fields) {
  base::ForEachField(record, [&](const base::FieldInfo& info, auto& value) {
    using V = std::remove_cvref_t<decltype(value)>;
    if constexpr (base::DescribedRecord<V>) {
      if (info.embedded) CollectGroupFields(value, depth + 1, fields);
    } else if constexpr (std::is_same_v<V, S>) {
      auto [it, inserted] = fields.try_emplace(std::string(info.name), depth, &value);
      if (!inserted && it->second.first > depth) it->second = {depth, &value};
    }
  });
}

template <typename From>
void CopyGroupFields(const From& from, std::map<std::string, std::pair<int, S*>>& target) {
  base::ForEachField(from, [&](const base::FieldInfo& info, const auto& value) {
    using V = std::remove_cvref_t<decltype(value)>;
    if constexpr (base::DescribedRecord<V>) {
      CopyGroupFields(value, target);
    } else if constexpr (std::is_same_v<V, S>) {
      auto found = target.find(std::string(info.name));
      if (found != target.end()) *found->second.second = value;
    }
  });
}

template <typename To, typename Mixin>
void CopyMixin(std::map<std::string, std::pair<int, S*>>& target, const Mixin& mixin) {
  if constexpr (SharedRecord<Mixin>::value || std::is_pointer_v<Mixin>) {
    if (mixin != nullptr) CopyGroupFields(*mixin, target);  // an absent mixin is skipped
  } else {
    CopyGroupFields(mixin, target);
  }
}

}  // namespace internal

// Fills every state field of a copy of `record` with its name (prefixed for
// named members), and records the ordered names and the automatic groups:
// "self" for the record's own fields, one per embedded mixin (named after its
// type) or named member (named after the member).
template <typename T>
requires std::is_base_of_v<StatesBase, T> T NewStates(T record) {
  S names;
  StateGroupsMap groups;
  std::vector<std::string> order;
  internal::StatesWalk walk{names, groups, order};
  internal::ParseStateNames(record, walk, "self", "");
  StatesBase& base = record;
  base.SetNames(names);
  base.SetStateGroups(std::move(groups), std::move(order));
  return record;
}

// A copy of `record` with the same-named group lists of each mixin copied in,
// in order (a later mixin wins). A mixin is a groups record, or a pointer to
// one (an empty pointer is skipped); names the record lacks are ignored.
template <typename T, typename... Mixins>
T NewStateGroups(T record, const Mixins&... mixins) {
  std::map<std::string, std::pair<int, S*>> target;
  internal::CollectGroupFields(record, 0, target);
  (internal::CopyMixin<T>(target, mixins), ...);
  return record;
}

}  // namespace morvex::machine
