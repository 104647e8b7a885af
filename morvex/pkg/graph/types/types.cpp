/*
 * Converts the graph's enums to and from their texts and answers questions about its records. Each
 * enum has a constant list and, beside it, a table of texts in the same order. Enum to text
 * indexes the table by the enumerator's value, while text to enum scans the table and takes the
 * list entry at the same position. The enum declaration, the list and the texts must therefore
 * change together.
 */
#include "morvex/pkg/graph/types/types.h"

#include <array>

#include "morvex/pkg/helpers/tags.h"

namespace morvex::graph::types {
namespace types_detail {

// Entry i must be the enumerator with value i. An entry left out at the end would still compile:
// it would become kHas here and an empty name in the table below, which ParseRelKind("") would
// then match.
constexpr std::array<RelKind, kRelKindCount> kKinds = {
    RelKind::kHas,     RelKind::kHasTag, RelKind::kChildOf, RelKind::kConnectedTo, RelKind::kPipe,
    RelKind::kRequire, RelKind::kAdd,    RelKind::kRemove,  RelKind::kAfter,
};
constexpr std::array<std::string_view, kRelKindCount> kKindNames = {
    "HAS", "HAS_TAG", "CHILD_OF", "CONNECTED_TO", "PIPE", "REQUIRE", "ADD", "REMOVE", "AFTER",
};

constexpr std::array<Endpoint, 4> kEndpoints = {Endpoint::kQuery, Endpoint::kMachine,
                                                Endpoint::kHistory, Endpoint::kWs};
constexpr std::array<std::string_view, 4> kEndpointPaths = {"/query", "/machine", "/history",
                                                            "/ws"};

constexpr std::array<HistoryAction, 7> kActions = {
    HistoryAction::kActivatedBetween,   HistoryAction::kActiveBetween,
    HistoryAction::kDeactivatedBetween, HistoryAction::kInactiveBetween,
    HistoryAction::kLatestActivated,    HistoryAction::kLatestDeactivated,
    HistoryAction::kFindLatest,
};
constexpr std::array<std::string_view, 7> kActionNames = {
    "activated-between", "active-between",     "deactivated-between", "inactive-between",
    "latest-activated",  "latest-deactivated", "find-latest",
};

// Repeated relations make no difference, as the first match ends the scan.
bool HasRelation(const EdgeData& data, int8_t relation) {
  for (const StateRelation& rel : data.StateRelation) {
    if (rel.RelType == relation) return true;
  }
  return false;
}

}  // namespace types_detail

const std::string& Machine::Id() const {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are destroyed at exit. With Serialized set, the reference points into this record and lives no
  // longer than that value.
  static const std::string& empty = *new std::string();
  return Serialized ? Serialized->id : empty;
}

Machine Machine::Clone() const {
  // Every member is a value type, so the copy owns its own lists and maps.
  return *this;
}

std::string Vertex::Hash() const {
  // The state is tested before the tag, so a vertex with both names set gets the state form. The
  // separator keeps equal names apart: "m:s" is a state, "m#s" a tag.
  if (!StateName.empty()) return MachId + ":" + StateName;
  if (!TagName.empty()) return MachId + "#" + TagName;
  return MachId;
}

bool EdgeData::Empty() const {
  // An engaged MachHas makes the edge non-empty even when both of its flags are false.
  return !MachHas && !MachConnectedTo && !MachChildOf && MachPipesTo.empty() && !MachHasTag &&
         StateRelation.empty();
}

std::string_view RelKindName(RelKind kind) {
  // There is no range check, so kind must be a declared enumerator. The view points at a string
  // literal and never dangles.
  return types_detail::kKindNames[static_cast<size_t>(kind)];
}

std::span<const RelKind> RelKinds() { return types_detail::kKinds; }

std::optional<RelKind> ParseRelKind(std::string_view name) {
  for (size_t i = 0; i < kRelKindCount; ++i) {
    if (types_detail::kKindNames[i] == name) return types_detail::kKinds[i];
  }
  return std::nullopt;
}

std::optional<int8_t> RelationOfKind(std::string_view name) {
  // Relation numbers do not follow the order of the kinds, so a cast would not do: kRequire has
  // value 5 but relation 2, and kAfter has value 8 but relation 0.
  if (name == "REQUIRE") return kRelRequire;
  if (name == "ADD") return kRelAdd;
  if (name == "REMOVE") return kRelRemove;
  if (name == "AFTER") return kRelAfter;
  return std::nullopt;
}

bool HasKind(const EdgeData& data, RelKind kind) {
  // With no default label, compilers can warn when a new kind is not handled. The final return
  // covers values outside the enum.
  switch (kind) {
    case RelKind::kHas:
      return data.MachHas.has_value();
    case RelKind::kHasTag:
      return data.MachHasTag;
    case RelKind::kChildOf:
      return data.MachChildOf;
    case RelKind::kConnectedTo:
      return data.MachConnectedTo;
    case RelKind::kPipe:
      return !data.MachPipesTo.empty();
    case RelKind::kRequire:
      return types_detail::HasRelation(data, kRelRequire);
    case RelKind::kAdd:
      return types_detail::HasRelation(data, kRelAdd);
    case RelKind::kRemove:
      return types_detail::HasRelation(data, kRelRemove);
    case RelKind::kAfter:
      return types_detail::HasRelation(data, kRelAfter);
  }
  return false;
}

std::string_view EndpointPath(Endpoint endpoint) {
  return types_detail::kEndpointPaths[static_cast<size_t>(endpoint)];
}

std::span<const Endpoint> Endpoints() { return types_detail::kEndpoints; }

std::string_view HistoryActionName(HistoryAction action) {
  return types_detail::kActionNames[static_cast<size_t>(action)];
}

std::span<const HistoryAction> HistoryActions() { return types_detail::kActions; }

std::optional<HistoryAction> ParseHistoryAction(std::string_view name) {
  for (size_t i = 0; i < types_detail::kActions.size(); ++i) {
    if (types_detail::kActionNames[i] == name) return types_detail::kActions[i];
  }
  return std::nullopt;
}

std::string TagValue(std::string_view tag) {
  // Without a colon, find gives npos and substr keeps the whole tag as the key. So "a:b:c" is
  // looked up under "a" and "plain" under "plain".
  std::string_view key = tag.substr(0, tag.find(':'));
  return helpers::TagValue({std::string(tag)}, key);
}

}  // namespace morvex::graph::types
