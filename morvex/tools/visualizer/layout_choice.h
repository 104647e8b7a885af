#pragma once
// Which layout engine and edge router a machine diagram's engine name
// selects.
//
//   options.layout_resolver = MachineLayout;
//   options.router_resolver = MachineRouter;
#include <string_view>

#include "base/errors/result.h"
#include "vela/velalayouts/funcs.h"

namespace morvex::tools::visualizer {

// Lower-cased: "dagre" the Dagre engine, "ostrel" the Ostrel engine, any
// other name, the empty one included, ELK. Never fails; until the Ostrel
// engine's stages are built, its layouts fail naming the stage that is not.
base::Result<vela::velalayouts::LayoutFunc> MachineLayout(std::string_view engine);
// The Ostrel engine's router for "ostrel"; no router (the compile's
// default) for every other name.
base::Result<vela::velalayouts::RouterFunc> MachineRouter(std::string_view engine);

}  // namespace morvex::tools::visualizer
