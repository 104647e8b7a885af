#pragma once
// The graph compiler: a Vela document turned into one board graph per
// board (the root, its layers, scenarios and steps, and the tween frames
// of steps), every problem a positioned message. Every board lists its
// objects and edges in source order, so a board that inherits its base
// unchanged lists them exactly as the base does.
//
//   auto out = velacompiler::Compile("x.vela", text, {});
//   if (out.err) { ... velaparser::CollectorOf(out.err)->errors ... }
//   velagraph::Graph& root = *out.graph;
//
// A failed compile returns no graph. The graphs belong to the caller; one
// compile runs on the caller's thread and shares nothing with others.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"
#include "vela/velair/velair.h"

namespace vela::velacompiler {

struct GraphCompileOptions {
  base::Context ctx;  // polled throughout; a default context never ends
  bool utf16_positions = false;
  // Milliseconds; passed to the IR compile, and replaces the
  // configuration's animate-duration.
  std::optional<int64_t> animate_duration;
  std::optional<bool> animate;
  // IR budgets, passed through (0: the IR's default).
  int64_t max_variable_expansion = 0;
  int64_t max_glob_expansion = 0;
  int64_t max_edge_expansion = 0;
  int64_t max_edge_expansion_work = 0;
  // Where imports read; kept in the root graph.
  std::shared_ptr<const velair::ImportFS> fs;
};

struct GraphCompileResult {
  std::shared_ptr<velagraph::Graph> graph;  // null on failure
  std::optional<v2irizoz::Config> config;
  base::Error err;
};

GraphCompileResult Compile(std::string_view input_path, std::string_view text,
                           const GraphCompileOptions& options);

// A link text that starts like a board path ("layers.", "scenarios.",
// "steps.", "root.", "_.") but is neither a key nor a URL: the key's parse
// error; none for any other text.
base::Error BoardLinkSyntax(std::string_view link);

}  // namespace vela::velacompiler
