#pragma once
// `Renderer`: draws the machines of a machine graph (containers, their
// states, relations, pipes, RPC connections and parent links) as Vela and
// Mermaid diagram files, compiled to SVG and PNG on request. One record
// serves one drawing and is dropped afterwards.
//
//   visualizer::Renderer r;
//   r.Graph = graph->Clone();            // nobody else changes it
//   r.LogFn = [&](std::string_view format, machine::LogValues values) { ... };
//   r.OutputD2 = r.OutputD2Svg = true;
//   r.OutputD2Layout = "elk";
//   visualizer::PresetSingle(r);          // calls RenderDefaults first
//   r.RenderMachs = {"mach-1"};
//   r.OutputFilename = dir + "/mach-1";
//   TRY(r.GenDiagrams(ctx));             // mach-1.vela, mach-1.svg
//
// Diagram texts never use machine ids or state names as keys: keys are
// short keys ("a" to "9", then "aa", ...) issued per generation; ids and
// names, which come from remote machines, appear only as labels and class
// names, always quoted for the target text (quote.h).
//
// Not thread-safe: one generation at a time on one record. The machine
// table is read under the graph's own lock, which a generation holds while
// it builds its text (not while it compiles or runs programs); the store
// takes its lock per query. Hand over a graph that nothing else changes
// during the call, as a clone.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/errors/result.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/state_list.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace morvex::tools::visualizer {

// The name of the Vela layout engine: "dagre", "elk", "ostrel" (any case);
// "none" writes the Vela text only.
using VelaLayout = std::string;
inline constexpr std::string_view kLayoutNone = "none";

// Receives the progress lines: a format (base::Sprintf's) and its values.
using LogFunc = std::function<void(std::string_view format, machine::LogValues values)>;

// Where the output goes when OutputFilename is empty.
inline constexpr std::string_view kDefaultOutputFilename = "sm-vis";

// The next short key after `last` in "abcdefghijklmnopqrstuvwxyz0123456789",
// counted without a zero digit: "" gives "a", "z" "0", "9" "aa", "a9" "ba".
std::string GenId(std::string_view last);

// Whether `state` comes from a reusable state set (basic, disposal,
// connection, RPC shared) that `machine_states` holds in full. "Exception"
// always does.
bool IsStateInherited(std::string_view state, const machine::S& machine_states);

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // ---- settings, set by the caller ----
  std::shared_ptr<const graph::Graph> Graph;                   // read only
  std::vector<std::string> RenderMachs;                        // selected machine ids
  std::vector<std::string> RenderAllowStates;                  // not empty: the only states drawn
  std::vector<std::string> RenderZoomStates;                   // drawn enlarged, relations thick
  bool RenderMachLabels = false;                               // off: containers get an empty label
  std::vector<std::shared_ptr<const re2::RE2>> RenderMachsRe;  // select by id (search)
  std::vector<std::string> RenderSkipMachs;                    // never drawn in full
  int64_t RenderDistance = 0;  // graph distance from a selected one; -1 any
  int64_t RenderDepth = 0;     // nesting levels below a selected one; <= 0 off
  bool RenderStates = false;
  bool RenderStart = false;
  bool RenderException = false;
  bool RenderReady = false;
  bool RenderPipeStates = false;
  bool RenderPipes = false;
  bool RenderHalfPipes = false;
  bool RenderDetailedPipes = false;
  bool RenderRelations = false;
  bool RenderActive = false;
  bool RenderParent = false;
  bool RenderNested = false;
  bool RenderTags = false;
  bool RenderConns = false;
  bool RenderHalfConns = false;
  bool RenderHalfParent = false;
  bool RenderInherited = false;
  bool RenderMarkInherited = false;
  std::string OutputFilename;  // without extension; empty: "sm-vis"
  bool OutputD2Svg = false;
  bool OutputMermaidSvg = false;
  VelaLayout OutputD2Layout;
  bool OutputD2Png = false;
  bool OutputD2 = false;
  bool OutputMermaid = false;
  LogFunc LogFn;  // must be set

  // The drawing defaults; clears the selection.
  void RenderDefaults();
  // Generates the enabled diagrams: the Mermaid file first, then the Vela
  // file with its SVG and PNG.
  base::Result<void> GenDiagrams(const base::Context& ctx);

  // ---- selection (no effect on the settings) ----
  std::vector<std::string> RenderMachIds() const;
  bool IsMachAllowed(std::string_view id) const;
  bool IsMachCloseEnough(std::string_view id) const;
  bool IsMachShallowEnough(std::string_view id) const;
  bool ShouldRenderMach(std::string_view id) const;
  bool ShouldRenderState(std::string_view mach_id, std::string_view state) const;
  // Whether detailed pipes of the machine reach a drawn state; reads the
  // adjacency map of the current Vela generation.
  bool StateHasRenderedPipes(std::string_view mach_id, std::string_view state) const;
  // Ids from the outermost ancestor down to the machine; short keys when
  // `short_ids` (issued machine first, then upwards).
  std::vector<std::string> FullIdPath(std::string_view id, bool short_ids);
  std::vector<std::string> FullIdPath(std::string_view id) const;
  // The short key of a full key, issued on first use in this generation.
  std::string ShortId(std::string_view key);

  // The diagram text of the last generation.
  const std::string& Text() const { return text_; }

 private:
  class MachinesHold;
  struct VelaParts;

  const graph::MachineTable& Machines() const;
  const graph::types::Machine* FindMachine(std::string_view id) const;
  bool HasSelection() const;
  bool InSelection(std::string_view id) const;
  void Log(std::string_view format, machine::LogValues values = {}) const;
  void ResetWorkingState();

  // Vela generation (vela_diagram.cpp).
  base::Result<void> OutputD2Diagram(const base::Context& ctx);
  base::Result<std::string> BuildD2Text(const base::Context& ctx);
  base::Result<void> OutputD2Mach(const base::Context& ctx, const std::string& id);
  base::Result<void> OutputD2HalfMach(const base::Context& ctx, const std::string& id);
  std::string MachKey(const std::string& id);
  void RenderD2Relations(const std::string& mach_id, const std::string& state,
                         std::set<std::string>& drawn_removes);
  // The keys of a link's ends, issued in the links' order.
  std::pair<std::string, std::string> LinkKeys(const std::string& mach_id,
                                               const std::string& target_id);
  // False when the link was written before in this generation.
  static bool LinkOnce(std::set<std::string, std::less<>>& drawn, const std::string& source_key,
                       const std::string& target_key);
  std::string RenderD2Parent(const graph::types::EdgeData& edge, const std::string& mach_id,
                             const graph::types::Vertex& target, bool force_link, bool half);
  std::string RenderD2Conns(const graph::types::EdgeData& edge, const std::string& mach_id,
                            const graph::types::Vertex& target, bool force_link, bool half);
  std::string RenderD2Pipes(const graph::types::EdgeData& edge, const std::string& mach_id,
                            const graph::types::Vertex& target, bool force_link, bool half);
  // Compile, SVG and PNG (vela_output.cpp).
  base::Result<void> OutputD2Compiled(const base::Context& ctx, std::string_view text);

  // Mermaid generation (mermaid.cpp).
  base::Result<void> OutputMermaidDiagram(const base::Context& ctx);
  base::Result<void> OutputMermaidMach(
      const base::Context& ctx, const std::string& id,
      const std::unordered_map<std::string, graph::types::Edge>& edges);

  // ---- working state of the generation in progress ----
  std::map<std::string, std::string, std::less<>> short_ids_;
  std::string last_short_id_;
  std::string text_;
  graph::EdgeMap adjacency_;
  std::set<std::string, std::less<>> drawn_pipes_;
  std::set<std::string, std::less<>> drawn_conns_;
  std::set<std::string, std::less<>> drawn_parents_;
  std::set<std::string, std::less<>> drawn_machs_;
  std::vector<std::string> linked_machs_;

  // The machine table while a MachinesHold is alive.
  mutable const graph::MachineTable* machines_ = nullptr;
};

// RenderDefaults, then one machine alone with its states (not Start),
// relations and detailed pipes.
void PresetSingle(Renderer& r);
// RenderDefaults, then every machine nested in its parent, without states,
// relations or tags, joined by pipes, RPC connections and parent links.
void PresetMap(Renderer& r);

}  // namespace morvex::tools::visualizer
