#pragma once
// Drawing a saved machine graph from the command line: a snapshot file
// (graph::SaveGob) in, a Vela, SVG, PNG or Mermaid file out, through the
// same renderer the debugger uses.
//
//   TRY(RunSmVis(ctx, {.snapshot = "graph.gob", .output = "graph.svg", .preset = "map"}, stderr));
#include <cstdio>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace morvex::tools::visualizer {

struct SmVisOptions {
  std::string snapshot;  // a graph snapshot file
  // Ends in ".svg" (the default, "sm-vis.svg"), ".png", ".vela" or
  // ".mermaid"; the Vela text is written beside the SVG and PNG.
  std::string output;
  std::string preset;                 // "single" (needs machines), "map" (default), "nested"
  std::string layout;                 // "dagre" (default) or "elk"
  std::vector<std::string> machines;  // the selection
};

// Bad options: base::cli's usage error is not known here; the message
// names the option.
inline const base::Error& ErrSmVisUsage = base::Error::Sentinel("bad option");

// Progress lines go to `log` (may be null).
base::Result<void> RunSmVis(const base::Context& ctx, const SmVisOptions& options, std::FILE* log);

}  // namespace morvex::tools::visualizer
