#pragma once
// The external Mermaid renderer of machine flowcharts: `mmdc` from the
// search path, run as an argument vector (never through a shell), its
// output discarded, killed when the context ends.
//
//   TRY(RunMermaidCli(ctx, MermaidCommand("sm-vis.mermaid", "sm-vis.svg")));
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace morvex::tools::visualizer {

// The renderer's own configuration, looked up in the working directory;
// the visualizer neither writes nor reads it.
inline constexpr std::string_view kMermaidConfigFile = "sm-vis.mermaid.json";

// mmdc -i IN -o OUT -b black -t dark -c sm-vis.mermaid.json
std::vector<std::string> MermaidCommand(std::string_view mermaid_path, std::string_view svg_path);
// Runs the command and waits; an error when it cannot start, exits with a
// non-zero status or is killed.
base::Result<void> RunMermaidCli(const base::Context& ctx, const std::vector<std::string>& argv);

}  // namespace morvex::tools::visualizer
