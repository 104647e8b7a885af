#pragma once
// `SharedSchemas`: one immutable copy of each parsed schema, state order and
// state index for all the machines that have an equal one. Agents, relays
// and the debugger run thousands of machines of a few schemas; each would
// otherwise hold its own copy of the same definitions, names and tables.
//
//   std::shared_ptr<const Schema> schema = SharedSchemas::Share(std::move(parsed));
//   std::shared_ptr<const S> names = SharedSchemas::Share(std::move(order));
//   std::shared_ptr<const StateIndex> index = SharedSchemas::Index(schema, names);
//
// A copy lives while some holder keeps it and leaves the registry with its
// last holder. Lookups compare whole values (after a hash), so a copy is
// shared only with equal ones. Thread-safe: one mutex, held only for the
// lookup and the insertion, never while a value is made or destroyed.
#include <memory>

#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_index_internal.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine::internal {

class SharedSchemas {
 public:
  // The shared copy equal to `value`: one that some holder keeps already,
  // else `value` itself, kept from now on.
  static std::shared_ptr<const Schema> Share(Schema value);
  static std::shared_ptr<const S> Share(S value);
  // The index of a shared schema and a shared order (StateIndex::Make),
  // made once while some holder keeps it.
  static std::shared_ptr<const StateIndex> Index(const std::shared_ptr<const Schema>& schema,
                                                 const std::shared_ptr<const S>& names);
};

}  // namespace morvex::machine::internal
