#pragma once
// `larimo diagram FILE`: compiles a Vela diagram, lays it out and writes
// its SVG, to a file or to the standard output. Boards whose configuration
// sets "sketch" (or with `sketch` here) are drawn in the hand-drawn style.
//
//   RunDiagram(ctx, {.input = "flow.vela", .output = "flow.svg"}, io);
#include <cstdint>
#include <string>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "bot/cmd/cmd.h"

namespace bot::cmd {

// Diagram sources larger than this are refused before they are compiled.
inline constexpr int64_t kMaxDiagramFileBytes = int64_t{16} << 20;

struct DiagramOptions {
  std::string input;    // the .vela file; its directory roots the imports
  std::string output;   // empty or "-": the standard output
  std::string layout;   // an engine name ("dagre", "elk"); empty: the document's
  bool sketch = false;  // the hand-drawn style; false: the document's "sketch" setting
};

base::Result<void> RunDiagram(const base::Context& ctx, const DiagramOptions& options,
                              const Io& io);

}  // namespace bot::cmd
