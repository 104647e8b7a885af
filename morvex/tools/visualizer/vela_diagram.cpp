// The Vela text of a machine graph: class declarations, the header, each
// selected machine in full, half machines at the far ends of links, and the
// parent, pipe and RPC links.
#include "morvex/tools/visualizer/vela_diagram.h"

#include <algorithm>

#include "base/file/atomic_write.h"
#include "base/format/format.h"
#include "morvex/tools/visualizer/quote.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/renderer_internal.h"
#include "vela/velaparser/parser.h"

namespace morvex::tools::visualizer {

namespace vela_diagram_detail {

using graph::types::EdgeData;
using graph::types::Vertex;

// Appends the header line by line, with the tabs and newlines written out. The direction line
// comes after the classes block is closed, and the trailing empty line lets callers append machine
// blocks straight away.
std::string BuildHeader() {
  std::string h;
  h += "\tvars: {\n";
  h += "\t\tvela-config: {\n";
  h += "\t\t\ttheme-id: 201\n";
  h += "\t\t\ttheme-overrides: {\n";
  h += "\t\t\t\tN7: black\n";
  h += "\t\t\t\t# machine borders\n";
  // Hex colours stand in quotes because a bare # opens a comment in Vela text, as the two "#
  // machine" lines here do.
  h += "\t\t\t\tB1: \"#5F5C5C\"\n";
  h += "\t\t\t\tB2: grey\n";
  h += "\t\t\t\tB3: \"#6C7086\"\n";
  h += "\t\t\t\t# machine backgrounds\n";
  h += "\t\t\t\tB4: \"#262424\"\n";
  h += "\t\t\t\tB5: \"#45475A\"\n";
  h += "\t\t\t\tB6: \"#313244\"\n";
  h += "\t\t\t\tAA2: \"#f38BA8\"\n";
  h += "\t\t\t\tAA4: \"#45475A\"\n";
  h += "\t\t\t\tAA5: \"#313244\"\n";
  h += "\t\t\t\tAB4: \"#45475A\"\n";
  h += "\t\t\t\tAB5: \"#313244\"\n";
  h += "\t\t\t}\n";
  h += "\t\t}\n";
  h += "\t}\n";
  h += "\n";
  h += "\tclasses: {\n";
  // Writes one class at two tabs and its attributes at three. The lines go out verbatim, so a
  // value that needs quotes has to bring them along.
  auto cls = [&h](std::string_view name, std::initializer_list<std::string_view> lines) {
    h += "\t\t";
    h += name;
    h += ": {\n";
    for (std::string_view line : lines) {
      h += "\t\t\t";
      h += line;
      h += "\n";
    }
    h += "\t\t}\n";
  };
  const std::string active = "style.fill: " + std::string(kColorActive);
  // The start and remove colours are hex values and get quotes; the others are plain colour names
  // and go in bare. Changing one of those constants from a name to a hex value means adding quotes
  // here as well.
  const std::string start = "style.fill: \"" + std::string(kColorStart) + "\"";
  const std::string ready = "style.fill: " + std::string(kColorReady);
  const std::string require = "style.stroke: " + std::string(kColorRequire);
  const std::string add = "style.stroke: " + std::string(kColorAdd);
  const std::string remove = "style.stroke: \"" + std::string(kColorRemove) + "\"";
  // State classes are composed by OutputD2Mach: "_1" for an active state or "_0" for an inactive
  // one, then "r", "s", "i" or nothing. Each combination it can produce needs an entry here, so a
  // new suffix takes two more classes.
  cls("_1", {"style.font-color: black", "style.fill: yellow", "style.border-radius: 999",
             "style.double-border: true"});
  cls("_0", {"style.stroke: white", "style.border-radius: 999", "style.double-border: true"});
  cls("_1i", {"style.font-color: black", active, "style.border-radius: 999"});
  cls("_0i", {"style.border-radius: 999"});
  cls("_1s", {"style.font-color: black", start, "style.border-radius: 999"});
  cls("_0s", {"style.border-radius: 999"});
  cls("_1r", {"style.font-color: black", ready, "style.border-radius: 999"});
  cls("_0r", {"style.border-radius: 999"});
  cls("req", {require, "target-arrowhead.style.filled: true", "target-arrowhead.shape: circle"});
  cls("add", {add, "target-arrowhead.shape: triangle", "target-arrowhead.style.filled: true"});
  cls("rem", {remove, "style.stroke-width: 2", "target-arrowhead.style.filled: true",
              "target-arrowhead.shape: diamond", "source-arrowhead.style.filled: true",
              "source-arrowhead.shape: diamond"});
  // The two-way form of "rem", used for a pair of states that remove each other. It differs from
  // "rem" in the stroke width, 3 instead of 2.
  cls("rem2", {remove, "style.stroke-width: 3", "target-arrowhead.style.filled: true",
               "target-arrowhead.shape: diamond", "source-arrowhead.style.filled: true",
               "source-arrowhead.shape: diamond"});
  cls("pipe_add", {add, "style.stroke-dash: 3", "target-arrowhead.style.filled: false"});
  cls("pipe_rem", {remove, "target-arrowhead.shape: diamond", "style.stroke-dash: 3"});
  cls("pipe", {"style.stroke: white"});
  cls("parent", {"style.stroke: white", "style.stroke-width: 8", "target-arrowhead.shape: circle"});
  cls("mach", {"style.font-size: 50", "style.fill: \"black\"", "style.border-radius: 40",
               "style.stroke-width: 4", "label.near: top-center"});
  cls("state", {"style.font-size: 30"});
  cls("called", {"style.stroke-width: 10", "style.stroke: \"white\"", "style.stroke-dash: 3"});
  cls("handler", {"style.stroke: \"#2596be\""});
  cls("cancel", {"style.stroke: red", "style.stroke-width: 5"});
  cls("state-zoom", {"style.font-size: 50", "style.stroke-width: 10"});
  cls("rel-zoom", {"style.stroke-width: 10"});
  cls("rpc", {add, "style.stroke-width: 4"});
  cls("lifeline", {"style.stroke: grey"});
  // The placeholder sits inside the classes block, after the fixed classes, so the names
  // BuildD2Text puts in its place become class declarations too.
  h += "\t\t";
  h += kClassesPlaceholder;
  h += "\n";
  h += "\t}\n";
  h += "\n";
  h += "\tdirection: right\n";
  h += "\n";
  return h;
}

// Sorting makes the order of the output depend on the vertex keys alone and not on how the map
// iterates, so the same graph gives the same text.
std::vector<std::string> SortedKeys(const graph::EdgeMap& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [key, edges] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Does for one row of the map what SortedKeys does for the whole map. It serves both the targets
// of a vertex and, with the predecessor map, its sources.
template <typename Map>
std::vector<std::string> SortedTargets(const Map& edges) {
  std::vector<std::string> keys;
  keys.reserve(edges.size());
  for (const auto& [key, edge] : edges) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The tick of a state in the machine's clock; 0 past its end.
uint64_t Tick(const graph::types::Machine& mach, std::string_view state) {
  if (!mach.Serialized) return 0;
  const machine::S& names = mach.Serialized->state_names;
  auto at = std::find(names.begin(), names.end(), state);
  if (at == names.end()) return 0;
  size_t i = static_cast<size_t>(at - names.begin());
  // Names and ticks are matched by position, and the clock may be shorter than the name list. With
  // names A, B, C and time {1, 2}, B gives 2 and C gives 0, which OutputD2Mach draws as inactive.
  return i < mach.Serialized->time.size() ? mach.Serialized->time[i] : 0;
}

// The schema's relation list; a state missing from the schema has none.
const machine::S* Relations(const graph::types::Machine& mach, std::string_view state,
                            std::optional<machine::S> machine::State::*list) {
  // The member pointer picks the list, so one lookup serves require, add and remove. The result
  // points into the machine's schema and is good for as long as that schema stays unchanged.
  auto it = mach.Schema.find(state);
  if (it == mach.Schema.end() || !(it->second.*list)) return nullptr;
  return &*(it->second.*list);
}

}  // namespace vela_diagram_detail

const std::string& MachineDiagramHeader() {
  // A function-local static is built on the first call, and C++ guarantees one initialisation even
  // with concurrent callers. It is shared and const, so a caller that wants to fill in the
  // placeholder works on a copy.
  static const std::string header = vela_diagram_detail::BuildHeader();
  return header;
}

std::string Renderer::MachKey(const std::string& id) {
  std::string own = ShortId(id);
  if (!RenderNested) return own;
  // With nesting on, the key is the path from the outermost ancestor down to the machine, joined
  // by dots: parts a, b and c give "a.b.c". Vela reads such a key as c inside b inside a, so a
  // link written at the top level still reaches the nested container.
  std::vector<std::string> path = FullIdPath(id, true);
  std::string key;
  for (const std::string& part : path) {
    if (!key.empty()) key += '.';
    key += part;
  }
  return key;
}

base::Result<void> Renderer::OutputD2Diagram(const base::Context& ctx) {
  Log("Generating Vela %s", {base::Any(OutputFilename)});
  std::string text = TRY(BuildD2Text(ctx));
  Log("Generating %s.vela\n", {base::Any(OutputFilename)});
  // The text is saved before the layout starts, so the .vela file is there to inspect even when
  // the compile below fails.
  base::Result<void> written = base::WriteFileAtomic(OutputFilename + ".vela", text, 0644);
  if (!written.ok()) return base::Errorf("failed to write Vela file: %w", written.error());
  // Without a layout there is nothing to render, so this returns success and the SVG and PNG
  // switches have no effect.
  if (OutputD2Layout == kLayoutNone) {
    Log("Skipping Vela layout (%s)\n", {base::Any(OutputD2Layout)});
    return {};
  }
  return OutputD2Compiled(ctx, text);
}

base::Result<std::string> Renderer::BuildD2Text(const base::Context& ctx) {
  // The hold lives until the function returns, so it spans each use of Machines() and FindMachine
  // made during the build, including those in the helpers called from here.
  MachinesHold hold(*this);
  ResetWorkingState();
  adjacency_ = Graph->AdjacencyMap();

  // Class declarations, so that every name the restyle looks for exists.
  // A name too long for a Vela key (a remote machine's) gets none: its
  // elements still carry it, and the rest of the diagram still parses.
  std::string classes;
  auto declare = [&classes](const std::string& name) {
    if (name.size() > vela::velaparser::kMaxKeyLength) return;
    classes += "\t" + VelaKey(name) + ": {}\n";
  };
  for (const auto& [key, mach] : Machines()) {
    if (!mach.Serialized || !ShouldRenderMach(mach.Serialized->id)) continue;
    declare("M_" + mach.Serialized->id);
    for (const std::string& name : mach.Serialized->state_names) {
      // These names do not include the machine, so two machines with a state Start both declare
      // F_Start and T_Start. The M_ class that a relation also carries tells them apart.
      declare("F_" + name);
      declare("T_" + name);
    }
  }
  // Works on a copy, since the shared header has to keep its placeholder for the next build.
  std::string header = MachineDiagramHeader();
  size_t at = header.find(kClassesPlaceholder);
  header.replace(at, kClassesPlaceholder.size(), classes);
  text_ = std::move(header);

  // Machines in full.
  for (const std::string& key : vela_diagram_detail::SortedKeys(adjacency_)) {
    if (base::Error err = ctx.Err()) return err;
    base::Result<graph::types::Vertex> vertex = Graph->Vertex(key);
    if (!vertex.ok()) {
      return base::Errorf("failed to get vertex for source %s: %w", key, vertex.error());
    }
    // State vertices are drawn inside their machine's container, so they are passed over here.
    // Other vertices go by their machine id, and OutputD2Mach turns away an id that is already
    // drawn.
    if (!vertex->StateName.empty()) continue;
    base::Result<void> done = OutputD2Mach(ctx, vertex->MachId);
    if (!done.ok()) return base::Errorf("failed to render Vela mach %s: %w", key, done.error());
  }
  // Taken before any half machine is added, so the last pass looks for callers of fully drawn
  // machines and does not go on to the callers of half machines.
  std::vector<std::string> drawn(drawn_machs_.begin(), drawn_machs_.end());  // sorted

  // Half machines at the far ends of the links written so far.
  std::vector<std::string> linked = linked_machs_;
  for (const std::string& id : linked) {
    if (base::Error err = ctx.Err()) return err;
    // The list may name a machine several times, or one already drawn in full. This check keeps
    // each machine to one container.
    if (drawn_machs_.contains(id)) continue;
    base::Result<void> done = OutputD2HalfMach(ctx, id);
    if (!done.ok()) return base::Errorf("failed to render Vela half mach %s: %w", id, done.error());
  }

  // Half machines for the callers of drawn machines.
  const bool half_links = (RenderPipes && RenderHalfPipes) || (RenderConns && RenderHalfConns) ||
                          (RenderParent && RenderHalfParent);
  // Callers are looked up when there is a selection and at least one kind of link has both its own
  // switch and its half switch on. With RenderPipes on, RenderHalfPipes off and the other kinds
  // off, this pass is skipped.
  if (HasSelection() && half_links) {
    graph::EdgeMap predecessors = Graph->PredecessorMap();
    for (const std::string& id : drawn) {
      if (base::Error err = ctx.Err()) return err;
      auto incoming = predecessors.find(id);
      if (incoming == predecessors.end()) continue;
      for (const std::string& source : vela_diagram_detail::SortedTargets(incoming->second)) {
        graph::types::Vertex vertex = TRY(Graph->Vertex(source));
        // The sources of a machine can also be state or tag vertices; those are not machines and
        // get no container.
        if (!vertex.StateName.empty() || !vertex.TagName.empty()) continue;
        // A caller of two drawn machines turns up once for each. OutputD2HalfMach records the id,
        // so the second time it is skipped here.
        if (drawn_machs_.contains(source)) continue;
        base::Result<void> done = OutputD2HalfMach(ctx, source);
        if (!done.ok()) {
          return base::Errorf("failed to render Vela half mach %s: %w", source, done.error());
        }
      }
    }
  }
  return text_;
}

// Writes the container straight into text_, but collects the links in strings and appends them
// after the closing brace. Link keys start at the top level, so inside the braces they would be
// read as children of this machine. A machine that is skipped or unknown leaves the text unchanged
// and counts as success.
base::Result<void> Renderer::OutputD2Mach(const base::Context& ctx, const std::string& id) {
  if (Contains(RenderSkipMachs, id) || !ShouldRenderMach(id) || drawn_machs_.contains(id)) {
    return {};
  }
  // A machine known only as a link end (a parent or RPC peer that has not
  // reported yet) is left for a half machine, which shows its id.
  const graph::types::Machine* mach = FindMachine(id);
  if (mach == nullptr) return {};
  // Recorded after the lookup has succeeded: an unknown machine must stay out of the set, or the
  // later passes would take it for drawn and give it no half machine.
  drawn_machs_.insert(id);
  const std::string key = MachKey(id);
  if (RenderNested) {
    // The dotted key makes the ancestors' containers; those not drawn in
    // full get a half machine, so they show their ids.
    std::vector<std::string> path = FullIdPath(id);
    // The last element of the path is the machine itself, so it is left out. Ancestors that are
    // drawn in full later do no harm in the list, as BuildD2Text checks drawn_machs_ when it gets
    // to them.
    linked_machs_.insert(linked_machs_.end(), path.begin(), path.end() - 1);
  }

  // Three cases: a selected machine gets a yellow border, an unselected one next to a selection
  // gets white, and without a selection no line is written, so the classes and theme decide.
  std::string border;
  if (InSelection(id)) {
    border = "\tstyle.stroke: yellow\n";
  } else if (HasSelection()) {
    border = "\tstyle.stroke: white\n";
  }
  std::string tags = "\n";
  const std::vector<std::string>* tag_list = mach->Serialized ? &mach->Serialized->tags : nullptr;
  if (RenderTags && tag_list != nullptr && !tag_list->empty()) {
    std::string body = "\t\tTags\n";
    for (size_t i = 0; i < tag_list->size(); ++i) {
      if (i > 0) body += "\n";
      body += "#" + VelaBlockLine((*tag_list)[i]);
    }
    // The block delimiters are chosen from the finished body, so that the tags' text cannot end
    // the block early. Add to the body before this call, not after it.
    VelaBlock block = VelaBlockFor(body);
    tags = "\texplanation: " + block.open + "text\n" + body + "\n\t" + block.close +
           " { style.stroke: transparent }\n\n";
  }
  text_ += key;
  text_ += RenderMachLabels ? ": " + VelaValue(id) : std::string(": \"\"");
  text_ += " {\n";
  text_ += "\tclass: [" + VelaArrayItem("M_" + id) + "; mach]\n";
  text_ += border;
  text_ += tags;

  // Shared by the relation calls for all states of this machine, which is how a mutual remove met
  // from its second state is recognised. State names are not qualified in it, so it must not
  // outlive the machine.
  std::set<std::string> drawn_removes;
  std::string parents, pipes, conns;
  auto edges = adjacency_.find(id);
  if (edges != adjacency_.end()) {
    for (const std::string& target_key : vela_diagram_detail::SortedTargets(edges->second)) {
      if (base::Error err = ctx.Err()) return err;
      base::Result<graph::types::Vertex> target = Graph->Vertex(target_key);
      if (!target.ok()) {
        return base::Errorf("failed to get vertex for target %s: %w", target_key, target.error());
      }
      const graph::types::Edge& edge = edges->second.at(target_key);
      // Stands in for an edge without data, so that the link helpers can take a reference and need
      // no null check.
      static const graph::types::EdgeData kNoData;
      const graph::types::EdgeData& data = edge.Data() != nullptr ? *edge.Data() : kNoData;
      const std::string& state = target->StateName;
      // A state outside the normal selection is still drawn when pipe states are on and one of its
      // pipes is rendered. RenderD2Pipes relies on this when it ends a link on such a state.
      if (!state.empty() && target->MachId == id &&
          (ShouldRenderState(id, state) ||
           (RenderPipeStates && StateHasRenderedPipes(id, state)))) {
        const std::string k = ShortId(state);
        // An odd tick means active: tick 3 gives "_1" and tick 4 gives "_0". A state without a
        // tick counts as 0, hence inactive.
        const bool active = RenderActive && vela_diagram_detail::Tick(*mach, state) % 2 == 1;
        std::string suffix;
        // The first match wins, so Ready and Start take their own suffix even if they are
        // inherited. With RenderReady off, an inherited Ready falls through to "i"; an active one
        // then gets "_1i".
        if (RenderReady && state == "Ready") {
          suffix = "r";
        } else if (RenderStart && state == "Start") {
          suffix = "s";
        } else if (RenderMarkInherited && mach->Serialized &&
                   IsStateInherited(state, mach->Serialized->state_names)) {
          suffix = "i";
        }
        text_ += "\t" + k + ":" + VelaValue(state) + "\n";
        text_ += "\t" + k + ".class: [state; " + (active ? "_1" : "_0") + suffix;
        if (Contains(RenderZoomStates, state)) text_ += "; state-zoom";
        text_ += "]\n";
        // A relation may point to a state whose own lines come later in the sorted order. Both
        // places use ShortId for the key, so they meet on the same shape.
        RenderD2Relations(id, state, drawn_removes);
      }
      // Called for each target, states included. Each helper returns an empty string when the edge
      // holds no link of its kind or the link is filtered out.
      parents += RenderD2Parent(data, id, *target, RenderHalfParent, false);
      pipes += RenderD2Pipes(data, id, *target, RenderHalfPipes, false);
      conns += RenderD2Conns(data, id, *target, RenderHalfConns, false);
    }
  }
  text_ += "}\n";
  text_ += parents;
  text_ += pipes;
  text_ += conns;
  text_ += "\n\n";
  return {};
}

// A container with its label and links but no states, tags or selection border. It does not look
// at drawn_machs_ before writing; the callers in BuildD2Text do that, and a new caller has to do
// the same.
base::Result<void> Renderer::OutputD2HalfMach(const base::Context& ctx, const std::string& id) {
  drawn_machs_.insert(id);
  const std::string key = MachKey(id);
  text_ += key;
  text_ += RenderMachLabels ? ": " + VelaValue(id) : std::string(": \"\"");
  text_ += " {\n";
  text_ += "\tclass: [" + VelaArrayItem("M_" + id) + "; mach]\n";
  std::string parents, pipes, conns;
  auto edges = adjacency_.find(id);
  if (edges != adjacency_.end()) {
    for (const std::string& target_key : vela_diagram_detail::SortedTargets(edges->second)) {
      if (base::Error err = ctx.Err()) return err;
      graph::types::Connection conn = TRY(Graph->Connection(id, target_key));
      static const graph::types::EdgeData kNoData;
      const graph::types::EdgeData& data = conn.Edge ? *conn.Edge : kNoData;
      // Links from a half machine are not forced: they are written when the target passes
      // ShouldRenderMach. This keeps the diagram from spreading outwards from machines that are
      // shown as context.
      parents += RenderD2Parent(data, id, conn.Target, false, true);
      pipes += RenderD2Pipes(data, id, conn.Target, false, true);
      conns += RenderD2Conns(data, id, conn.Target, false, true);
    }
  }
  text_ += "}\n";
  text_ += parents;
  text_ += pipes;
  text_ += conns;
  text_ += "\n\n";
  return {};
}

// Writes into text_ while the machine's container is still open, so the short state keys resolve
// inside it. It has to be called between the opening and the closing brace.
void Renderer::RenderD2Relations(const std::string& mach_id, const std::string& state,
                                 std::set<std::string>& drawn_removes) {
  if (!RenderRelations) return;
  const std::string k = ShortId(state);
  const graph::types::Machine* mach = FindMachine(mach_id);
  if (mach == nullptr) return;
  // The opening part of the class list, left without its closing bracket; the edge lambda adds the
  // target, the kind and the bracket. An add relation from A to B in machine m ends up with the
  // classes M_m, F_A, T_B and add.
  const std::string class_head =
      "[" + VelaArrayItem("M_" + mach_id) + "; " + VelaArrayItem("F_" + state) + "; ";
  // One zoomed end is enough to thicken the relation.
  auto zoom = [&](const std::string& target) {
    return Contains(RenderZoomStates, target) || Contains(RenderZoomStates, state)
               ? std::string("; rel-zoom")
               : std::string();
  };
  auto edge = [&](const std::string& arrow, const std::string& target, std::string_view label,
                  std::string_view cls) {
    text_ += "\t" + k + arrow + ShortId(target) + ": " + std::string(label) + " {\n";
    text_ += "\t\tclass: " + class_head + VelaArrayItem("T_" + target) + "; " + std::string(cls) +
             zoom(target) + "]\n";
    text_ += "\t}\n";
  };
  using vela_diagram_detail::Relations;
  if (const machine::S* list = Relations(*mach, state, &machine::State::require)) {
    for (const std::string& target : *list) {
      if (ShouldRenderState(mach_id, target)) edge(" --> ", target, "require", "req");
    }
  }
  if (const machine::S* list = Relations(*mach, state, &machine::State::add)) {
    for (const std::string& target : *list) {
      if (ShouldRenderState(mach_id, target)) edge(" --> ", target, "add", "add");
    }
  }
  if (const machine::S* list = Relations(*mach, state, &machine::State::remove)) {
    for (const std::string& target : *list) {
      // A state that removes itself gets no arrow, and neither does a target that is not drawn.
      if (target == state || !ShouldRenderState(mach_id, target)) continue;
      const machine::S* back = Relations(*mach, target, &machine::State::remove);
      // If A and B remove each other, A comes first, draws A <--> B and records "B:A". When B is
      // processed, its own pair reads "B:A", is found in the set, and the second arrow is left
      // out. A target without a schema entry has no list and gets the one-way arrow.
      if (back != nullptr && Contains(*back, state)) {
        if (drawn_removes.contains(state + ":" + target) ||
            drawn_removes.contains(target + ":" + state)) {
          continue;
        }
        drawn_removes.insert(target + ":" + state);
        edge(" <--> ", target, "double remove", "rem2");
      } else {
        edge(" --> ", target, "remove", "rem");
      }
    }
  }
}

std::pair<std::string, std::string> Renderer::LinkKeys(const std::string& mach_id,
                                                       const std::string& target_id) {
  // The own keys first, the source's first; then the target's path, then
  // the source's.
  ShortId(mach_id);
  ShortId(target_id);
  // Computed in a statement of its own so that the target's path is walked before the source's.
  // Moving the call into the braces below would reverse that order.
  std::string target_key = MachKey(target_id);
  return {MachKey(mach_id), std::move(target_key)};
}

bool Renderer::LinkOnce(std::set<std::string, std::less<>>& drawn, const std::string& source_key,
                        const std::string& target_key) {
  // True the first time a pair is seen. Direction counts, so a:b and b:a are two links, and each
  // kind of link passes its own set, so a parent link does not suppress a pipe.
  return drawn.insert(source_key + ":" + target_key).second;
}

std::string Renderer::RenderD2Parent(const graph::types::EdgeData& edge, const std::string& mach_id,
                                     const graph::types::Vertex& target, bool force_link, bool) {
  // The keys are requested before any filter returns, here and in the two helpers below, so the
  // order of the ShortId calls does not depend on which links are switched on.
  const auto [source_key, target_key] = LinkKeys(mach_id, target.MachId);
  // With nesting on, the container already shows who the parent is, so no arrow is written.
  if (RenderNested || !RenderParent || !edge.MachChildOf) return "";
  if (!ShouldRenderMach(target.MachId) && !force_link) return "";
  if (!LinkOnce(drawn_parents_, source_key, target_key)) return "";
  // Noted once the link is certain, so that its far end gets at least a half machine.
  linked_machs_.push_back(target.MachId);
  return source_key + " -> " + target_key + ": parent { class: parent }\n";
}

std::string Renderer::RenderD2Conns(const graph::types::EdgeData& edge, const std::string& mach_id,
                                    const graph::types::Vertex& target, bool force_link, bool) {
  const auto [source_key, target_key] = LinkKeys(mach_id, target.MachId);
  if (!RenderConns || !edge.MachConnectedTo) return "";
  // With force_link set, the link may go to a machine outside the selection; BuildD2Text then
  // draws that machine as a half one.
  if (!ShouldRenderMach(target.MachId) && !force_link) return "";
  if (!LinkOnce(drawn_conns_, source_key, target_key)) return "";
  linked_machs_.push_back(target.MachId);
  return source_key + " -> " + target_key + ": rpc {\n\tclass: rpc\n}\n";
}

std::string Renderer::RenderD2Pipes(const graph::types::EdgeData& edge, const std::string& mach_id,
                                    const graph::types::Vertex& target, bool force_link,
                                    bool half) {
  const auto [source_key, target_key] = LinkKeys(mach_id, target.MachId);
  // Pipes between states of the same machine are not drawn as links.
  if (!RenderPipes || target.MachId == mach_id) return "";
  std::string out;
  for (const graph::types::MachPipeTo& pipe : edge.MachPipesTo) {
    const bool target_drawn = ShouldRenderMach(target.MachId);
    if (!RenderDetailedPipes) {
      if (!target_drawn && !force_link) continue;
      // In the simple mode the key holds just the two machines, so three pipes from one machine to
      // another give a single "pipes" link.
      if (!LinkOnce(drawn_pipes_, source_key, target_key)) continue;
      out += source_key + " -> " + target_key + ": pipes { class: pipe }\n";
      linked_machs_.push_back(target.MachId);
      continue;
    }
    const std::string from_key = ShortId(pipe.FromState);
    const std::string to_key = ShortId(pipe.ToState);
    std::string source_end = source_key + "." + from_key;
    std::string target_end = target_key + "." + to_key;
    const bool from_drawn = ShouldRenderState(mach_id, pipe.FromState);
    // A source state that is not drawn is replaced by its machine's container. The exception is a
    // full machine with pipe states on and a drawn target: there OutputD2Mach can draw the state
    // for the sake of its pipe, so the link keeps it as its end.
    if (!from_drawn && (!RenderPipeStates || half || !target_drawn)) {
      source_end = source_key;
      if (!force_link && !ShouldRenderMach(mach_id) && !target_drawn) continue;
    }
    bool linked = false;
    if (!ShouldRenderState(target.MachId, pipe.ToState) &&
        (!from_drawn || (RenderPipeStates && !half))) {
      // Here the link ends on the target's container, so that container has to exist: either the
      // target is drawn anyway, or the link is forced and the flag below requests a half machine.
      target_end = target_key;
      if (!force_link && !target_drawn) continue;
      linked = true;
    }
    // Checked after the ends are settled, because replacing states by their machines can make
    // pipes coincide. Two pipes between the same two machines whose states are all hidden become
    // one link.
    if (!LinkOnce(drawn_pipes_, source_end, target_end)) continue;
    if (linked) linked_machs_.push_back(target.MachId);
    // Any mutation other than a remove is drawn as an add.
    const bool remove = pipe.MutType == graph::types::kMutRemove;
    out += source_end + " -> " + target_end + ":" + (remove ? "remove" : "add") + " {\n";
    out += std::string("\tclass: ") + (remove ? "pipe_rem" : "pipe_add") + "\n}\n";
  }
  return out;
}

}  // namespace morvex::tools::visualizer
