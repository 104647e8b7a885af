/*
 * Merges the basic, disposed and state-source schemas into the one TUISchema is built from, adding
 * no states itself.
 */
#include "vantic/ui/states/tui_states.h"

namespace vantic::ui::states::internal {

morvex::machine::Schema MakeTUISchema() {
  return morvex::states::BasicSchema.Merge(morvex::states::DisposedSchema,
                                           morvex::rpc::states::StateSourceSchema,
                                           morvex::machine::Schema{});
}

}  // namespace vantic::ui::states::internal
