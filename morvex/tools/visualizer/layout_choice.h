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

// Lower-cased: "dagre" the Dagre engine, "ostrel" the Ostrel engine (an
// error naming it while this build has none), any other name, the empty
// one included, ELK.
base::Result<vela::velalayouts::LayoutFunc> MachineLayout(std::string_view engine);
// No router (the compile's default) for every name but "ostrel", whose
// engine routes its own edges.
base::Result<vela::velalayouts::RouterFunc> MachineRouter(std::string_view engine);

}  // namespace morvex::tools::visualizer
