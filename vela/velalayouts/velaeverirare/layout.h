#pragma once
// The ELK layout adapter: lays out one board graph with the ELK engine
// (layered, stress, force, mrtree, radial) and writes every object's box
// and every edge's route back, in absolute diagram coordinates.
//
//   TRY(velaeverirare::DefaultLayout(ctx, g));       // DefaultOptions() and the
//                                                   // board's "elk-" data keys
//   velaeverirare::ConfigurableOpts opts = velaeverirare::DefaultOptions();
//   opts.algorithm = "mrtree";
//   TRY(velaeverirare::Layout(ctx, g, &opts));
//
// Objects become nodes (tables with one port pair per column), labels and
// option sets; the result's boxes lose the margins added for outside
// labels and icons, bends the engine needed only for itself are removed
// where that adds no collision, and the labels of self-loops are spread.
// Every error reads "failed to ELK layout: ..." and leaves what was
// written so far in place. Layouts of different graphs may run on
// different threads at once.
#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaeverirare/options.h"

namespace vela::velagraph {
struct Graph;
}  // namespace vela::velagraph

namespace vela::velaeverirare {

// Layout with no options (a layout function for the nested dispatcher).
base::Error DefaultLayout(const base::Context& ctx, velagraph::Graph& g);
// `options` null means DefaultOptions().
base::Error Layout(const base::Context& ctx, velagraph::Graph& g, const ConfigurableOpts* options);

}  // namespace vela::velaeverirare
