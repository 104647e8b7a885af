#pragma once
// `larimo machines GRAPH_SNAPSHOT`: draws the machines of a saved machine
// graph as SVG, PNG, Vela or Mermaid; the progress lines go to the
// standard error.
//
//   RunMachines(ctx, {.snapshot = "graph.gob", .output = "map.svg", .preset = "map"}, io);
#include "base/context/context.h"
#include "base/errors/result.h"
#include "bot/cmd/cmd.h"
#include "morvex/tools/visualizer/sm_vis.h"

namespace bot::cmd {

base::Result<void> RunMachines(const base::Context& ctx,
                               const morvex::tools::visualizer::SmVisOptions& options,
                               const Io& io);

}  // namespace bot::cmd
