// Graphviz, inspection, Markdown and markup dumps of a graph.
#include "morvex/pkg/graph/dumps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format/format.h"
#include "base/text/html_escape.h"
#include "base/text/quote.h"
#include "base/text/trim.h"

namespace morvex::graph {
namespace dumps_detail {

// A single write may take only part of the text, so the written part is dropped from the front and
// the rest is sent again. An error can therefore leave a partial file behind.
base::Result<void> WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Errorf("write: %s", std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Text for XML content or a double-quoted attribute: markup characters
// become entities and control characters XML cannot hold become U+FFFD.
std::string Xml(std::string_view text) {
  std::string escaped = base::EscapeHtml(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    // Without the unsigned conversion, the bytes of multi-byte UTF-8 characters could count as
    // negative, fall below 0x20 and be replaced.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Attr(std::string_view text) { return "\"" + Xml(text) + "\""; }

std::string_view Trim(std::string_view text) { return base::TrimSpace(text); }

std::string Join(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += separator;
    out += list[i];
  }
  return out;
}

// Takes its list by value, so the caller's order survives. That matters for States, whose
// positions TickOf uses to find ticks.
std::vector<std::string> Sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// The tick of `name`: its position in `states` within `time`.
std::optional<uint64_t> TickOf(const MachInspect& m, const std::string& name) {
  auto it = std::find(m.States.begin(), m.States.end(), name);
  if (it == m.States.end()) return std::nullopt;
  size_t position = static_cast<size_t>(it - m.States.begin());
  // The time list may be shorter than the state list; such a state has no tick rather than a tick
  // of 0.
  if (position >= m.MTime.size()) return std::nullopt;
  return m.MTime[position];
}

void StateElement(std::string& out, const std::string& indent, const MachInspect& m,
                  const std::string& name) {
  auto state = m.Schema.find(name);
  // A state without a schema entry is written by name alone, without its tick.
  if (state == m.Schema.end()) {
    out += base::Sprintf("%s<state>%s</state>\n", indent, Xml(name));
    return;
  }
  std::string attrs;
  if (std::optional<uint64_t> tick = TickOf(m, name)) {
    attrs += base::Sprintf(" tick=\"%d\"", *tick);
    // An odd tick marks an active state: tick 3 gives tick="3" active="1", tick 4 gives only
    // tick="4".
    if (*tick % 2 == 1) attrs += " active=\"1\"";
  }
  if (state->second.auto_) attrs += " auto=\"1\"";
  if (state->second.multi) attrs += " multi=\"1\"";
  struct Kind {
    std::string_view name;
    const std::optional<machine::S>* targets;
  };
  const Kind kinds[] = {{"require", &state->second.require},
                        {"add", &state->second.add},
                        {"remove", &state->second.remove},
                        {"after", &state->second.after}};
  bool related = false;
  // A relation that is present but empty counts as none, so such a state keeps the one-line form.
  for (const Kind& kind : kinds) related |= kind.targets->has_value() && !(*kind.targets)->empty();
  if (!related) {
    out += base::Sprintf("%s<state%s>%s</state>\n", indent, attrs, Xml(name));
    return;
  }
  out += base::Sprintf("%s<state%s>\n", indent, attrs);
  out += base::Sprintf("%s    %s\n", indent, Xml(name));
  // Relations appear in the fixed order of `kinds`, with the targets sorted inside each, so equal
  // input gives equal text.
  for (const Kind& kind : kinds) {
    if (!kind.targets->has_value()) continue;
    for (const std::string& target : Sorted(**kind.targets)) {
      out += base::Sprintf("%s    <%s>%s</%s>\n", indent, kind.name, Xml(target), kind.name);
    }
  }
  out += base::Sprintf("%s</state>\n", indent);
}

// Reads back the line format that Inspect writes. For "[add] Ready -> Start" the element gets
// add="1" and as="Ready", with Start as its content. A line that does not begin with a bracketed
// kind becomes the content unchanged.
void PipeElement(std::string& out, const std::string& indent, const std::string& target,
                 std::string_view line) {
  std::string attrs = " to=" + Attr(target);
  std::string content(line);
  size_t close = line.find(']');
  // A `close` of 2 or more means at least one character stands between the brackets.
  if (line.starts_with("[") && close != std::string_view::npos && close >= 2) {
    std::string_view kind = Trim(line.substr(1, close - 1));
    // Only "remove" gives 0; every other kind is written as 1.
    attrs += kind == "remove" ? " add=\"0\"" : " add=\"1\"";
    // The arrow is looked for before trimming: a pipe whose target side is
    // still empty ends in " -> ".
    std::string_view rest = line.substr(close + 1);
    content = std::string(Trim(rest));
    size_t arrow = rest.find(" -> ");
    if (arrow != std::string_view::npos) {
      std::string_view from = Trim(rest.substr(0, arrow));
      std::string_view to = Trim(rest.substr(arrow + 4));
      if (!from.empty()) attrs += " as=" + Attr(from);
      // With no target state the source name becomes the content, so "[add] Ready -> " gives Ready
      // both as content and in the `as` attribute.
      if (!to.empty()) {
        content = std::string(to);
      } else if (!from.empty()) {
        content = std::string(from);
      }
    }
  }
  out += base::Sprintf("%s<pipe%s>%s</pipe>\n", indent, attrs, Xml(content));
}

// Writes one machine and then, by recursion, the machines listed under its id in `children`, each
// indented four spaces deeper. `id` must be a key of `machines`, since at() throws otherwise.
void MachineElement(std::string& out, const Inspection& machines,
                    const std::map<std::string, std::vector<std::string>>& children,
                    const std::string& id, int depth) {
  const MachInspect& m = machines.at(id);
  std::string indent(static_cast<size_t>(4 * depth), ' ');
  std::string inner = indent + "    ";
  out += base::Sprintf("%s<machine id=%s time=\"%d\">\n", indent, Attr(id), m.MTimeSum);
  // The loop runs over a sorted copy, while StateElement looks up ticks through `m`, where the
  // names keep their original order.
  for (const std::string& state : Sorted(m.States)) StateElement(out, inner, m, state);
  for (const std::string& conn : Sorted(m.Conns)) {
    out += base::Sprintf("%s<rpc>%s</rpc>\n", inner, Xml(conn));
  }
  for (const auto& [target, lines] : m.Pipes) {
    for (const std::string& line : Sorted(lines)) PipeElement(out, inner, target, line);
  }
  for (const std::string& tag : Sorted(m.Tags)) {
    out += base::Sprintf("%s<tag>%s</tag>\n", inner, Xml(tag));
  }
  if (auto it = children.find(id); it != children.end()) {
    for (const std::string& child : it->second) {
      out += "\n";
      MachineElement(out, machines, children, child, depth + 1);
    }
  }
  out += indent + "</machine>\n";
}

}  // namespace dumps_detail

using namespace dumps_detail;

// Vertices are listed before the edges, so a vertex without edges still shows up in the drawing.
std::string GvText(const Graph& graph) {
  std::string out = "digraph G {\n";
  for (const auto& [id, targets] : graph.AdjacencyMap()) {
    out += "  " + base::Quote(id) + ";\n";
  }
  for (const types::Edge& edge : graph.Edges()) {
    out += "  " + base::Quote(edge.Source) + " -> " + base::Quote(edge.Target) + ";\n";
  }
  out += "}\n";
  return out;
}

base::Result<void> DumpGv(const Graph& graph, const std::string& path) {
  // An existing file is emptied at once, before anything is written. The mode applies only to a
  // new file and is narrowed by the process's umask.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Errorf("open %s: %s", path, std::strerror(errno));
  base::Result<void> written = WriteAll(fd, GvText(graph));
  close(fd);  // a failure to close is not reported
  return written;
}

// Builds one entry per serialized machine by joining two sources: the machine table for states,
// schema and times, and the graph's edges for parent, connections and pipes. The lock argument
// gives access to the table, so a caller that already holds the lock uses this overload.
Inspection Inspect(const Graph& graph, const Graph::LoopLock& loop) {
  const MachineTable& table = graph.Machines(loop);
  Inspection out;
  for (const auto& [id, targets] : graph.AdjacencyMap()) {
    // Exactly one colon marks a state vertex, so an id such as "m:Ready" is skipped.
    if (std::count(id.begin(), id.end(), ':') == 1) continue;  // a state vertex
    auto record = table.find(id);
    if (record == table.end() || !record->second.Serialized) continue;
    auto [it, first] = out.try_emplace(id);
    MachInspect& m = it->second;
    if (first) {
      const machine::Serialized& s = *record->second.Serialized;
      m.States = s.state_names;
      m.Schema = record->second.Schema;
      m.Tags = s.tags;
      // The times run parallel to the state names copied above; reordering either list alone would
      // give states the wrong ticks.
      m.MTime = s.time;
      m.MTimeSum = record->second.MTimeSum;
    }
    for (const auto& [target, edge] : targets) {
      const types::EdgeData* data = edge.Data();
      if (!data) continue;
      // Despite its name, Child holds the id of the machine this one is a child of. Markdown
      // prints it as the parent, and Markup nests by it.
      if (data->MachChildOf) m.Child = target;
      if (data->MachConnectedTo) m.Conns.push_back(target);
      for (const types::MachPipeTo& pipe : data->MachPipesTo) {
        // PipeElement parses this text, so the brackets and the spaced arrow must stay the same in
        // both places.
        m.Pipes[target].push_back(base::Sprintf("[%s] %s -> %s",
                                                machine::MutationType{pipe.MutType}.String(),
                                                pipe.FromState, pipe.ToState));
      }
    }
  }
  return out;
}

Inspection Inspect(const Graph& graph) {
  // The lock lives until the return, so the table is read entirely under it.
  Graph::LoopLock loop(graph);
  return Inspect(graph, loop);
}

// Sorts the connections and pipe lines inside the caller's inspection, which is why the argument
// is not const. The states are sorted as a copy, because their order ties them to their ticks.
std::string Markdown(Inspection& machines) {
  std::string out = "# sm-vis inspect-dump\n\n";
  for (auto& [id, m] : machines) {
    out += "## " + id + "\n";
    out += base::Sprintf("Time: t%d\n", m.MTimeSum);
    out += m.Child.empty() ? "\n" : base::Sprintf("Parent: %s\n\n", m.Child);
    if (!m.States.empty()) {
      out += "### States\n";
      for (const std::string& name : Sorted(m.States)) {
        std::optional<uint64_t> tick = TickOf(m, name);
        // A state with tick 3 is printed as "- Ready:3"; one without a tick gets the name alone.
        out += tick ? base::Sprintf("- %s:%d\n", name, *tick) : base::Sprintf("- %s\n", name);
      }
      out += "\n";
    }
    if (!m.Conns.empty()) {
      std::sort(m.Conns.begin(), m.Conns.end());
      out += "### RPC\n";
      out += "- " + Join(m.Conns, "\n- ") + "\n";
      out += "\n";
    }
    if (!m.Pipes.empty()) {
      out += "### Pipes\n\n";
      for (auto& [target, lines] : m.Pipes) {
        std::sort(lines.begin(), lines.end());
        out += "#### " + target + "\n";
        out += "- " + Join(lines, "\n- ") + "\n";
        out += "\n";
      }
    }
    out += "-----\n\n";
  }
  return out;
}

// Inverts the parent links first: machines without a parent become roots, the others are grouped
// under their parent's id. Each root is then written with its descendants nested inside it.
std::string Markup(const Inspection& machines) {
  std::map<std::string, std::vector<std::string>> children;
  std::vector<std::string> roots;
  for (const auto& [id, m] : machines) {
    if (m.Child.empty()) {
      roots.push_back(id);
    } else {
      children[m.Child].push_back(id);
    }
  }
  // Children are sorted here, while the roots keep the order in which `machines` is iterated.
  for (auto& [parent, list] : children) std::sort(list.begin(), list.end());
  std::string out = "<graph>\n";
  for (const std::string& root : roots) {
    out += "\n";
    // Depth 1 indents a root by four spaces inside the graph element.
    MachineElement(out, machines, children, root, 1);
  }
  out += "</graph>\n";
  return out;
}

}  // namespace morvex::graph
