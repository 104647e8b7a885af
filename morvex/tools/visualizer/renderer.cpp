// The renderer's settings, presets, entry and selection rules.
#include "morvex/tools/visualizer/renderer.h"

#include <re2/re2.h>

#include <algorithm>
#include <cassert>
#include <set>

#include "base/format/format.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/states/state_sets.h"
#include "morvex/tools/visualizer/renderer_internal.h"
#include "vela/velaast/keywords.h"

namespace morvex::tools::visualizer {

namespace renderer_detail {

// Decides what a drawing contains and which keys its nodes get, and runs the enabled generators.
// GenDiagrams checks the graph, settles the output name, then makes the Mermaid diagram before the
// Vela one. The selection methods combine the chosen ids, graph distance and nesting depth into
// yes or no answers per machine and state. They read the machine table through machines_, which is
// set only while a MachinesHold lives; otherwise lookups find an empty table. ShortId steps
// through GenId's sequence and remembers each key until ResetWorkingState.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Parent chains longer than this end the walk: a cycle, or input no
// diagram could show anyway.
constexpr size_t kMaxParentDepth = 1024;

// The reusable sets' names, in the order IsStateInherited tests them.
const std::vector<machine::S>& InheritedSets() {
  static const std::vector<machine::S> sets = {
      morvex::states::BasicStates.Names(),
      morvex::states::DisposedStates.Names(),
      morvex::states::ConnectedStates.Names(),
      rpc::states::SharedStates.Names(),
  };
  return sets;
}

// Short keys that Vela or Mermaid would read as a keyword ("top" would set
// a container's position, "3d" a style, "end" close a Mermaid subgraph)
// are passed over; only lower-case letters and digits can occur.
bool IsReservedKey(std::string_view key) {
  // Both targets share one key sequence, so a word reserved by Mermaid alone is passed over in
  // Vela texts too.
  static const std::set<std::string_view, std::less<>> kMermaidWords = {
      "end",   "graph", "subgraph", "flowchart", "style",     "class",     "classdef",
      "click", "call",  "href",     "default",   "linkstyle", "direction", "interpolate"};
  return vela::velaast::kReservedKeywords.contains(key) ||
         vela::velaast::kBoardKeywords.contains(key) || kMermaidWords.contains(key) ||
         key == "null" || key == "suspend" || key == "unsuspend" || key == "vars" ||
         key == "classes";
}

}  // namespace renderer_detail

// Counts like an odometer from the last character: "az" gives "a0", "b99" carries twice to "caa",
// and "99" runs out of places and grows to "aaa".
std::string GenId(std::string_view last) {
  using renderer_detail::kAlphabet;
  if (last.empty()) return "a";
  std::string next(last);
  for (size_t i = next.size(); i-- > 0;) {
    size_t at = kAlphabet.find(next[i]);
    if (at == std::string_view::npos) {
      next[i] = 'a';  // outside the alphabet: counts as before "a"
      return next;
    }
    if (at + 1 < kAlphabet.size()) {
      next[i] = kAlphabet[at + 1];
      return next;
    }
    next[i] = 'a';  // "9" wraps and carries
  }
  return "a" + next;
}

// Being named in a set is not enough; the machine must hold that whole set. For a set of A and B,
// a machine with A and C owns its A, while one with A, B and C inherits it.
bool IsStateInherited(std::string_view state, const machine::S& machine_states) {
  if (state == "Exception") return true;
  for (const machine::S& set : renderer_detail::InheritedSets()) {
    if (!Contains(set, state)) continue;
    bool whole = std::all_of(set.begin(), set.end(), [&](const std::string& name) {
      return Contains(machine_states, name);
    });
    if (whole) return true;
  }
  return false;
}

// ---- machine table access ----

Renderer::MachinesHold::MachinesHold(const Renderer& r) : r_(r) {
  // A hold inside another takes no second lock and owns nothing, so methods that need the table
  // can open one whether or not their caller has.
  if (r.machines_ != nullptr || r.Graph == nullptr) return;
  lock_.emplace(*r.Graph);
  r.machines_ = &r.Graph->Machines(*lock_);
  owner_ = true;
}

Renderer::MachinesHold::~MachinesHold() {
  // Runs before the members are destroyed, so the pointer is gone before the lock is released.
  // Only the outermost hold clears it.
  if (owner_) r_.machines_ = nullptr;
}

const graph::MachineTable& Renderer::Machines() const {
  static const graph::MachineTable empty;
  return machines_ != nullptr ? *machines_ : empty;
}

// The result points into the table and must not outlive the hold under which it was found.
const graph::types::Machine* Renderer::FindMachine(std::string_view id) const {
  const graph::MachineTable& machines = Machines();
  auto it = machines.find(id);
  return it == machines.end() ? nullptr : &it->second;
}

// ---- settings ----

Renderer::Renderer() = default;
Renderer::~Renderer() = default;

// Settings not assigned here keep their values, among them RenderHalfPipes, RenderAllowStates,
// RenderSkipMachs and the output options.
void Renderer::RenderDefaults() {
  RenderMachs.clear();
  RenderMachsRe.clear();
  RenderMachLabels = true;
  RenderDistance = -1;
  RenderDepth = 10;
  RenderStates = true;
  RenderStart = true;
  RenderException = true;
  RenderReady = true;
  RenderPipeStates = true;
  RenderPipes = true;
  RenderDetailedPipes = false;
  RenderRelations = true;
  RenderActive = true;
  RenderParent = true;
  RenderNested = false;
  RenderTags = true;
  RenderConns = true;
  RenderHalfConns = true;
  RenderHalfParent = true;
  RenderInherited = true;
  RenderMarkInherited = true;
}

// Fill RenderMachs after this call, since the defaults empty it. With no selection IsMachAllowed
// admits every machine, whatever the distance and depth.
void PresetSingle(Renderer& r) {
  r.RenderDefaults();
  r.RenderDistance = 0;
  r.RenderDepth = 0;
  r.RenderStart = false;
  r.RenderHalfPipes = true;
  r.RenderDetailedPipes = true;
  r.RenderRelations = true;
  r.RenderParent = true;
  r.RenderConns = true;
  r.RenderHalfConns = true;
  r.RenderInherited = true;
}

// RenderDistance stays at -1 from the defaults, so IsMachCloseEnough admits every machine even
// when some are selected.
void PresetMap(Renderer& r) {
  r.RenderDefaults();
  r.RenderDepth = 0;
  r.RenderStates = false;
  r.RenderStart = false;
  r.RenderException = false;
  r.RenderReady = false;
  r.RenderPipes = true;
  r.RenderRelations = false;
  r.RenderNested = true;
  r.RenderTags = false;
  r.RenderConns = true;
}

void Renderer::Log(std::string_view format, machine::LogValues values) const {
  if (LogFn) LogFn(format, std::move(values));
}

void Renderer::ResetWorkingState() {
  // The issued keys and the last key must be cleared together: restarting at "a" with old entries
  // kept would give two names the same key.
  short_ids_.clear();
  last_short_id_.clear();
  text_.clear();
  adjacency_.clear();
  drawn_pipes_.clear();
  drawn_conns_.clear();
  drawn_parents_.clear();
  drawn_machs_.clear();
  linked_machs_.clear();
}

base::Result<void> Renderer::GenDiagrams(const base::Context& ctx) {
  if (Graph == nullptr) return base::Error::New("no graph to draw");
  if (OutputFilename.empty()) OutputFilename = std::string(kDefaultOutputFilename);
  Log("DIAGRAM %s", {base::Any(OutputFilename)});
  if (OutputMermaid) {
    base::Result<void> done = OutputMermaidDiagram(ctx);
    if (!done.ok()) return base::Errorf("failed to generate mermaid: %w", done.error());
  }
  if (base::Error err = ctx.Err()) return err;
  if (OutputD2) {
    base::Result<void> done = OutputD2Diagram(ctx);
    if (!done.ok()) return base::Errorf("failed to generate Vela: %w", done.error());
  }
  Log("Done %s", {base::Any(OutputFilename)});
  return {};
}

// ---- selection ----

bool Renderer::HasSelection() const { return !RenderMachs.empty() || !RenderMachsRe.empty(); }

// Listed ids are returned even if the graph lacks them, and an id may appear twice when a pattern
// also matches it. Patterns are not anchored: "rm" selects both rm-1 and arm-2.
std::vector<std::string> Renderer::RenderMachIds() const {
  std::vector<std::string> ids = RenderMachs;
  if (RenderMachsRe.empty()) return ids;
  MachinesHold hold(*this);
  for (const auto& pattern : RenderMachsRe) {
    if (pattern == nullptr) continue;
    for (const auto& [key, mach] : Machines()) {
      const std::string& id = mach.Id();
      if (re2::RE2::PartialMatch(id, *pattern)) ids.push_back(id);
    }
  }
  return ids;
}

bool Renderer::InSelection(std::string_view id) const { return Contains(RenderMachIds(), id); }

bool Renderer::IsMachAllowed(std::string_view id) const {
  // A pattern that matches nothing still counts as a selection, so then no machine is allowed.
  return !HasSelection() || InSelection(id);
}

bool Renderer::IsMachCloseEnough(std::string_view id) const {
  if (RenderDistance == -1) return true;
  if (Graph == nullptr || RenderDistance < 0) return false;
  // A path of one vertex starts where it ends: distance 0 needs no search
  // (the single preset asks for every state and link it draws).
  if (RenderDistance == 0) return InSelection(id) && Graph->Vertex(id).ok();
  for (const std::string& selected : RenderMachIds()) {
    base::Result<std::vector<std::string>> path = Graph->ShortestPath(id, selected);
    if (!path.ok()) continue;
    // The path counts vertices, the setting counts steps: distance 2 accepts up to three vertices.
    if (static_cast<int64_t>(path->size()) <= RenderDistance + 1) return true;
  }
  return false;
}

// Climbs from the machine, putting each parent in front: c under b under a gives a, b, c. A parent
// missing from the table is still listed, but ends the climb.
std::vector<std::string> Renderer::FullIdPath(std::string_view id) const {
  MachinesHold hold(*this);
  std::vector<std::string> path{std::string(id)};
  std::string current(id);
  while (path.size() < renderer_detail::kMaxParentDepth) {
    const graph::types::Machine* mach = FindMachine(current);
    if (mach == nullptr || mach->Schema.empty() || mach->Parent.empty()) break;
    if (Contains(path, mach->Parent)) break;  // a cycle
    path.insert(path.begin(), mach->Parent);
    current = mach->Parent;
  }
  return path;
}

std::vector<std::string> Renderer::FullIdPath(std::string_view id, bool short_ids) {
  std::vector<std::string> path = FullIdPath(id);
  if (!short_ids) return path;
  // Issued for the machine first, then upwards.
  for (size_t i = path.size(); i-- > 0;) path[i] = ShortId(path[i]);
  return path;
}

bool Renderer::IsMachShallowEnough(std::string_view id) const {
  if (RenderDepth <= 0) return false;
  std::vector<std::string> path = FullIdPath(id);
  const int64_t own = static_cast<int64_t>(path.size()) - 1;
  for (const std::string& selected : RenderMachIds()) {
    auto at = std::find(path.begin(), path.end(), selected);
    if (at == path.end()) continue;
    // Counts levels below the selected ancestor. For the path root, mid, leaf with root selected
    // and depth 1, mid passes at 1 and leaf fails at 2.
    if (own - (at - path.begin()) <= RenderDepth) return true;
  }
  if (!HasSelection()) return static_cast<int64_t>(path.size()) <= RenderDepth;
  return false;
}

bool Renderer::ShouldRenderMach(std::string_view id) const {
  return IsMachAllowed(id) || IsMachCloseEnough(id) || IsMachShallowEnough(id);
}

bool Renderer::ShouldRenderState(std::string_view mach_id, std::string_view state) const {
  MachinesHold hold(*this);
  if (!ShouldRenderMach(mach_id)) return false;
  const bool start = state == "Start", ready = state == "Ready", exception = state == "Exception";
  // With states off, the three flags can still let Start, Ready and Exception through; with states
  // on, the same flags can only veto them, and the allow list applies as well.
  if (!RenderStates) {
    if (start && RenderStart) return true;
    if (ready && RenderReady) return true;
    if (exception && RenderException) return true;
  } else {
    if (start && !RenderStart) return false;
    if (ready && !RenderReady) return false;
    if (exception && !RenderException) return false;
    if (!RenderAllowStates.empty() && !Contains(RenderAllowStates, state)) return false;
  }
  // A machine known only as a link end has no state names: its states
  // count as its own.
  const graph::types::Machine* mach = FindMachine(mach_id);
  static const machine::S kNone;
  const machine::S& names =
      mach != nullptr && mach->Serialized ? mach->Serialized->state_names : kNone;
  // Own states follow RenderStates. With RenderInherited off, inherited ones are hidden, except
  // those of the three special states whose flag is on.
  if (RenderInherited || !IsStateInherited(state, names)) return RenderStates;
  return (start && RenderStart) || (ready && RenderReady) || (exception && RenderException);
}

bool Renderer::StateHasRenderedPipes(std::string_view mach_id, std::string_view) const {
  if (!RenderPipeStates || !RenderDetailedPipes) return false;
  auto edges = adjacency_.find(std::string(mach_id));
  if (edges == adjacency_.end()) return false;
  for (const auto& [target, edge] : edges->second) {
    const graph::types::EdgeData* data = edge.Data();
    if (data == nullptr) continue;
    for (const graph::types::MachPipeTo& pipe : data->MachPipesTo) {
      // The target key of a pipe edge is the target machine's id.
      if (ShouldRenderState(target, pipe.ToState)) return true;
    }
  }
  return false;
}

std::string Renderer::ShortId(std::string_view key) {
  auto it = short_ids_.find(key);
  if (it != short_ids_.end()) return it->second;
  // Reserved words use up their turn: after "enc" comes "end", which is skipped, so "ene" is
  // issued.
  do {
    last_short_id_ = GenId(last_short_id_);
  } while (renderer_detail::IsReservedKey(last_short_id_));
  short_ids_.emplace(std::string(key), last_short_id_);
  return last_short_id_;
}

}  // namespace morvex::tools::visualizer
