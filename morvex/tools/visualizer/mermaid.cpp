// The Mermaid flowchart of a machine graph, and the external renderer that
// turns it into SVG.
#include "morvex/tools/visualizer/mermaid.h"

#include <signal.h>

#include <algorithm>

#include "base/file/atomic_write.h"
#include "base/format/format.h"
#include "base/process/process.h"
#include "morvex/tools/visualizer/quote.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/renderer_internal.h"

namespace morvex::tools::visualizer {

namespace mermaid_detail {}  // namespace mermaid_detail

// Turns the machine graph into Mermaid flowchart text and, when an SVG is wanted, has mmdc convert
// it. OutputMermaidDiagram clears the working state, then has OutputMermaidMach append one
// subgraph per drawn machine to text_. The finished text goes to a file, and only then is the
// argument vector built here handed to RunMermaidCli, because mmdc reads that file. Nodes are
// named by ShortId in order of first use, so the sorted loops fix the keys as well as the line
// order.
std::vector<std::string> MermaidCommand(std::string_view mermaid_path, std::string_view svg_path) {
  return {"mmdc",
          "-i",
          std::string(mermaid_path),
          "-o",
          std::string(svg_path),
          "-b",
          "black",
          "-t",
          "dark",
          "-c",
          std::string(kMermaidConfigFile)};
}

base::Result<void> Renderer::OutputMermaidDiagram(const base::Context& ctx) {
  Log("Generating mermaid\n");
  {
    // The inner block ends this hold before the file is written and mmdc runs. OutputMermaidMach
    // relies on it: without a hold FindMachine sees an empty table and each machine drawn would
    // fail.
    MachinesHold hold(*this);
    ResetWorkingState();
    text_ += "%%{init: {'flowchart': {'defaultRenderer': 'elk'}} }%%\n";
    text_ += "flowchart LR\n";
    graph::EdgeMap adjacency = Graph->AdjacencyMap();
    if (RenderActive) text_ += "\tclassDef _active color:black,fill:yellow;\n";
    // Sorted, so that one graph always gives one text.
    std::vector<std::string> keys;
    keys.reserve(adjacency.size());
    for (const auto& [key, edges] : adjacency) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
      if (base::Error err = ctx.Err()) return err;
      base::Result<graph::types::Vertex> vertex = Graph->Vertex(key);
      if (!vertex.ok()) {
        return base::Errorf("failed to get vertex for source %s: %w", key, vertex.error());
      }
      // State and tag vertices get no subgraph of their own; states are written as edge targets
      // inside their machine's subgraph.
      if (!vertex->StateName.empty() || !vertex->TagName.empty()) continue;
      // One machine's failure (a machine known only as a link end) leaves
      // the others drawn; its message goes to the log.
      const size_t before = text_.size();
      base::Result<void> section = OutputMermaidMach(ctx, key, adjacency.at(key));
      if (!section.ok()) {
        // Short keys issued by the failed section stay issued, so later machines may skip some
        // letters but never reuse a key.
        text_.resize(before);  // no half-written subgraph
        Log("%s\n", {base::Any(section.error().Message())});
      }
    }
  }
  const std::string mermaid_path = OutputFilename + ".mermaid";
  base::Result<void> written = base::WriteFileAtomic(mermaid_path, text_, 0644);
  if (!written.ok()) return base::Errorf("failed to write mermaid file: %w", written.error());
  if (OutputMermaidSvg) {
    const std::string svg_path = OutputFilename + ".svg";
    Log("Generating svg\n%s\n", {base::Any(svg_path)});
    base::Result<void> ran = RunMermaidCli(ctx, MermaidCommand(mermaid_path, svg_path));
    if (!ran.ok()) return base::Errorf("failed to execute mmdc command for svg: %w", ran.error());
  }
  Log("Done");
  return {};
}

base::Result<void> RunMermaidCli(const base::Context& ctx, const std::vector<std::string>& argv) {
  std::shared_ptr<base::Process> process = TRY(base::Process::Start(argv));
  // Registered before the wait below, so that a context ending meanwhile kills the process and
  // lets the wait return.
  process->KillOnDone(ctx, SIGKILL);
  process->Exited().Wait();
  const int status = process->ExitStatus();
  if (status == -1) return base::Errorf("%s: signal: killed", argv.front());
  if (status != 0) return base::Errorf("%s: exit status %d", argv.front(), status);
  return {};
}

base::Result<void> Renderer::OutputMermaidMach(
    const base::Context& ctx, const std::string& id,
    const std::unordered_map<std::string, graph::types::Edge>& edges) {
  // The skip list wins over the selection. A machine left out here counts as success, so nothing
  // is logged for it. RenderDepth plays no part in this choice.
  if (Contains(RenderSkipMachs, id) || (!IsMachAllowed(id) && !IsMachCloseEnough(id))) return {};
  const graph::types::Machine* mach = FindMachine(id);
  if (mach == nullptr || !mach->Serialized) return base::Errorf("no client for mach %s", id);
  const machine::Serialized& ser = *mach->Serialized;

  const std::string key = ShortId(id);
  std::string label = MermaidLabel(id);
  if (RenderTags && !ser.tags.empty()) {
    // Quotes enclose the whole label, so one name that is not plain makes every part escaped. Id
    // rm-1 with tags x and y gives rm-1<br>#x #y; with the single tag a;b it gives
    // "rm-1<br>#a#59;b".
    bool plain = IsPlainName(id);
    for (const std::string& tag : ser.tags) plain = plain && IsPlainName(tag);
    // Our own line break stays markup; everything else is text.
    label = (plain ? id : MermaidEscape(id)) + "<br>#";
    for (size_t i = 0; i < ser.tags.size(); ++i) {
      if (i > 0) label += " #";
      label += plain ? ser.tags[i] : MermaidEscape(ser.tags[i]);
    }
    if (!plain) label = "\"" + label + "\"";
  }
  text_ += "\tsubgraph " + key + "[" + label + "]\n";
  text_ += "\t\tdirection LR\n";

  // Links between machines are found while the subgraph is still open, so they are collected here
  // and appended after its "end" line.
  std::string parent, pipes, conns;
  std::vector<std::string> targets;
  targets.reserve(edges.size());
  for (const auto& [target, edge] : edges) targets.push_back(target);
  // The map is unordered; sorting keeps both the lines and the short keys issued below the same
  // from run to run.
  std::sort(targets.begin(), targets.end());
  for (const std::string& target_key : targets) {
    if (ctx.Err()) break;
    base::Result<graph::types::Vertex> target = Graph->Vertex(target_key);
    if (!target.ok()) {
      return base::Errorf("failed to get vertex for target %s: %w", target_key, target.error());
    }
    const bool is_state = !target->StateName.empty();
    const std::string c = ShortId(is_state ? target_key : target->MachId);
    const graph::types::Edge& edge = edges.at(target_key);
    static const graph::types::EdgeData kNoData;
    const graph::types::EdgeData& data = edge.Data() != nullptr ? *edge.Data() : kNoData;

    if (RenderStates && data.MachHas) {
      const std::string& state = target->StateName;
      text_ += "\t\t" + c + "([" + MermaidLabel(state) + "])\n";
      if (RenderRelations) {
        auto it = mach->Schema.find(state);
        if (it != mach->Schema.end()) {
          const machine::State& s = it->second;
          auto rel = [&](const std::optional<machine::S>& list, std::string_view arrow,
                         bool skip_self) {
            if (!list) return;
            for (const std::string& other : *list) {
              // State keys are spelled id:state, such as rm-1:Ready, here as in the pipes and the
              // active class, so one state gets one short key in all three places.
              const std::string other_key = ShortId(id + ":" + other);
              // Applies to the remove list only: a state that removes itself gets no arrow, while
              // a self reference in require or add is drawn.
              if (skip_self && other_key == c) continue;
              text_ += "\t\t" + c + std::string(arrow) + other_key + "\n";
            }
          };
          rel(s.require, " --o ", false);
          rel(s.add, " --> ", false);
          rel(s.remove, " --x ", true);
        }
      }
    }
    if (RenderParent && data.MachChildOf) parent = "\t" + ShortId(edge.Source) + " ==o " + c + "\n";
    if (RenderPipes) {
      for (const graph::types::MachPipeTo& pipe : data.MachPipesTo) {
        const char* arrow = pipe.MutType == graph::types::kMutRemove ? "x" : ">";
        if (RenderDetailedPipes) {
          pipes += "\t%% " + MermaidCommentText(edge.Source + ":" + pipe.FromState) + " --" +
                   arrow + " " + MermaidCommentText(edge.Target + ":" + pipe.ToState) + "\n";
          pipes += "\t" + ShortId(edge.Source + ":" + pipe.FromState) + " --" + arrow + " " +
                   ShortId(edge.Target + ":" + pipe.ToState) + "\n";
        } else {
          const std::string line = "\t" + ShortId(edge.Source) + " --> " + c + "\n";
          // Several pipes between the same two machines give one line. The leading tab and the
          // line break keep the search exact: "a --> b" is not found inside "ba --> b" or "a -->
          // bb".
          if (pipes.find(line) == std::string::npos) pipes += line;
        }
      }
    }
    if (RenderConns && data.MachConnectedTo) {
      conns += "\t" + ShortId(edge.Source) + " .-> " + c + "\n";
    }
  }

  if (RenderActive) {
    std::string active;
    for (size_t i = 0; i < ser.state_names.size(); ++i) {
      // An odd tick means active: ticks 1, 2, 3 mark the first and third state. A state without a
      // tick counts as inactive.
      if (i >= ser.time.size() || ser.time[i] % 2 == 0) continue;
      if (!active.empty()) active += ",";
      active += ShortId(id + ":" + ser.state_names[i]);
    }
    if (!active.empty()) text_ += "\t\tclass " + active + " _active;\n";
  }
  text_ += "\tend\n";
  text_ += parent;
  text_ += pipes;
  text_ += conns;
  text_ += "\n\n";
  return {};
}

}  // namespace morvex::tools::visualizer
